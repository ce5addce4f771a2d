#pragma once
// multipart/form-data read as it streams in, so that a file part never has to fit in memory.
#include <functional>
#include <string>
#include <string_view>

#include "http_message.h"

namespace korvane::service {

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
};

using PartReceiver = std::function<bool(const MultipartPart& part)>;

// Reads `body`, of the media type `content_type`, part by part: `on_part` gets each part's head,
// `on_data` its bytes in pieces; either stops the reading by returning false. True only when the
// body was read to its end and well formed.
bool read_multipart(BodyReader& body, std::string_view content_type, const PartReceiver& on_part,
                    const BodyReader::Receiver& on_data);

}  // namespace korvane::service
