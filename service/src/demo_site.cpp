/*
 * Serves the compiled-in demo files under /demo/, mapping folder paths to their index.html and
 * choosing the content type from the file suffix.
 */
#include "demo_site.h"

namespace korvane::service {
namespace {

const char* content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  // Any other suffix is sent as opaque bytes.
  return "application/octet-stream";
}

}  // namespace

void serve_demo_site(Pages& pages) {
  // The trailing slash lets the site's relative links resolve below /demo/.
  pages.get("/demo", [](const Request&, Response& response) { response.set_redirect("/demo/"); });
  pages.get(R"(/demo/(.*))", [](const Request& request, Response& response) {
    std::string path = request.matches[1];
    if (path.empty() || path.ends_with('/')) path += "index.html";
    auto it = demo_site_files().find(path);
    // A folder named without its slash, such as "shop", is redirected to "/demo/shop/" rather than
    // answered with 404.
    if (it == demo_site_files().end() && demo_site_files().contains(path + "/index.html"))
      return response.set_redirect("/demo/" + path + "/");
    if (it == demo_site_files().end()) {
      response.status = 404;
      response.set_content("<!doctype html><title>Not found</title><p>Not found.</p>",
                           "text/html; charset=utf-8");
      return;
    }
    response.set_content(std::string(it->second), content_type_of(path));
  });
}

}  // namespace korvane::service
