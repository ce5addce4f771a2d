#pragma once
// One upload's requests to the service, on one connection kept open between them: the three
// requests of tus 1.0's core that a client sends (create, HEAD, PATCH), over libcurl. TLS is
// verified, no redirect is followed, and the token goes with these requests only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "result/result.h"

struct curl_slist;

namespace korvane {

// A reply of the service. An Error instead means none came: the connection failed, timed out or
// was called off.
struct ServiceAnswer {
  long status = 0;
  std::string body;
  std::string location;       // of a create
  std::string upload_offset;  // of a HEAD or a PATCH
};

class TusConnection {
 public:
  // `cancelled` calls off the request under way as soon as it is set.
  TusConnection(std::string token, const std::atomic<bool>& cancelled);
  ~TusConnection();
  TusConnection(const TusConnection&) = delete;
  TusConnection& operator=(const TusConnection&) = delete;

  Result<ServiceAnswer> create(const std::string& address, std::uint64_t length);
  Result<ServiceAnswer> head(const std::string& upload);
  // Sends the bytes of `fd` from `offset` to `length`, read as the connection takes them;
  // `on_sent` hears how many of this part have gone so far.
  Result<ServiceAnswer> patch(const std::string& upload, int fd, std::uint64_t offset,
                              std::uint64_t length,
                              const std::function<void(std::uint64_t)>& on_sent);

 private:
  struct Part;
  Result<ServiceAnswer> perform(const std::string& address, ::curl_slist* headers);

  void* curl_;
  std::string token_;
  const std::atomic<bool>& cancelled_;
  const std::function<void(std::uint64_t)>* on_sent_ = nullptr;
};

}  // namespace korvane
