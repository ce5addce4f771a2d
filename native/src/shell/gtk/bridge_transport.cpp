/*
 * Registers the app's scheme with WebKit and routes each request by host: the "app" host goes to
 * the page server, the "bridge" host to the call receiver, and any other host fails as not found.
 * A bridge call arrives as a POSTed JSON object with "command" and "arguments". A PendingReply
 * keeps the scheme request alive until the call's reply runs, then answers with JSON, raw bytes,
 * an error (status 400), or a token naming a file sent through hand_over_file. The injected page
 * script defines `__KORVANE__.core.invoke` and decodes each reply by its status and Content-Type.
 */
#include "shell/gtk/bridge_transport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/file_handover.h"

namespace korvane::gtk {
namespace {

constexpr char page_host[] = "app";
constexpr char bridge_host[] = "bridge";
// The page script treats 200 alone as success; with any other status it throws the parsed JSON
// body, so error replies must carry JSON.
constexpr int reply_ok = 200;
constexpr int reply_error = 400;
// The reply that names a file handed over (file_handover.h).
constexpr char file_reply_type[] = "application/vnd.korvane.file+json";

// A token's entry in `handedOver` is made by whichever comes first, the channel message or the
// reply naming it, and is deleted once the file is taken. Here `@CHANNEL@` is replaced with
// `handover_channel` in new_page_interface_script. `defineProperty` without flags leaves the
// global non-writable and non-configurable, and both objects are frozen, so the page cannot
// replace `invoke`.
constexpr char page_interface_source[] = R"js((() => {
  const read = async (response) => {
    if (response.status !== 200) throw await response.json();
    const type = response.headers.get("Content-Type");
    if (type === "application/json") return response.json();
    if (type === "application/octet-stream") return response.arrayBuffer();
    // The only other reply: a file handed over.
    return takeFile((await response.json()).token);
  };
  // Files handed over arrive on their channel, by token, before or after the reply naming them.
  const handedOver = new Map();
  const handOver = (token) => {
    if (!handedOver.has(token)) {
      let resolve;
      handedOver.set(token, { file: new Promise((done) => (resolve = done)), resolve });
    }
    return handedOver.get(token);
  };
  new BroadcastChannel("@CHANNEL@").onmessage = ({ data }) => handOver(data.token).resolve(data.file);
  const takeFile = async (token) => {
    const file = await handOver(token).file;
    handedOver.delete(token);
    return file;
  };
  const invoke = async (command, args) => read(await fetch("korvane://bridge/call", {
    method: "POST",
    body: JSON.stringify({ command, arguments: args === undefined ? {} : args }),
  }));
  Object.defineProperty(window, "__KORVANE__", {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
  });
})();)js";

// Moves the bytes onto the heap and lends their storage to the GBytes without a copy. The free
// function deletes the vector when the last reference drops, so the data pointer stays valid for
// as long as the stream reads it.
GBytes* bytes_without_copy(Bytes bytes) {
  auto* owned = new Bytes(std::move(bytes));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
}

// A text that is not valid UTF-8 (an operating system's message, say) still reaches the page,
// with the bad bytes replaced, rather than failing to encode.
GBytes* json_bytes(const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return g_bytes_new(text.data(), text.size());
}

// Takes ownership of `body` and releases it at the end; the stream holds its own reference. Bridge
// replies pass `cross_origin` so that the page on the app host may read a response from the bridge
// host. Served pages are same-origin and pass false.
void respond(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
             bool cross_origin) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Headers given to the response replace everything it would send, the type among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, content_type, nullptr);
  if (cross_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// The body is the text as a JSON string, so the page's promise rejects with the text itself.
void respond_error(WebKitURISchemeRequest* request, const std::string& text) {
  respond(request, reply_error, "application/json", json_bytes(text), true);
}

// The file reaches the page over the handover channel; the reply names it by its token.
void respond_with_file(WebKitURISchemeRequest* request, const PageFile& file) {
  // The view is null once the page that asked is gone, and there is then nowhere to hand the file.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view) return respond_error(request, "The page that asked is gone");
  // The counter is incremented before use, so the first token is "1" and every later file gets a
  // new one.
  static std::uint64_t handed_over = 0;
  const std::string token = std::to_string(++handed_over);
  // The handover's callback runs after this function and the PendingReply may have returned. This
  // reference keeps the request alive until the callback answers it and releases it.
  g_object_ref(request);
  hand_over_file(view, file.path, token, [request, token](std::optional<std::string> error) {
    if (error)
      respond_error(request, *error);
    else
      respond(request, reply_ok, file_reply_type, json_bytes({{"token", token}}), true);
    g_object_unref(request);
  });
}

// Holds the scheme request until the call is answered; the bridge gate answers every call once.
class PendingReply {
 public:
  explicit PendingReply(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingReply() { g_object_unref(request_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any CommandResult alternative other than these four is answered with JSON null.
  void send(CommandResult result) {
    if (auto* bytes = std::get_if<Bytes>(&result)) {
      respond(request_, reply_ok, "application/octet-stream", bytes_without_copy(std::move(*bytes)),
              true);
    } else if (auto* error = std::get_if<Error>(&result)) {
      respond_error(request_, error->text);
    } else if (auto* file = std::get_if<PageFile>(&result)) {
      respond_with_file(request_, *file);
    } else if (auto* value = std::get_if<nlohmann::json>(&result)) {
      respond(request_, reply_ok, "application/json", json_bytes(*value), true);
    } else {
      respond(request_, reply_ok, "application/json", json_bytes(nullptr), true);
    }
  }

 private:
  WebKitURISchemeRequest* request_;
};

// The body is read synchronously in 16 KiB chunks until a read returns 0 (end) or -1 (error,
// keeping what was read). With no body the result is empty, which then fails to parse as a call.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char chunk[16384];
  gssize got;
  while ((got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
    body.append(chunk, static_cast<std::size_t>(got));
  g_object_unref(stream);
  return body;
}

// A request with no Origin header gives an empty origin.
std::string request_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin ? origin : "";
}

// If the page server finds nothing for the path, the request fails with G_IO_ERROR_NOT_FOUND.
// Otherwise the page body is moved into the response without a copy.
void serve_page_request(WebKitURISchemeRequest* request, const PageServer& serve_page) {
  auto page = serve_page(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page is missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  respond(request, reply_ok, page->content_type.c_str(), bytes_without_copy(std::move(page->body)),
          false);
}

void receive_call(WebKitURISchemeRequest* request, const CallReceiver& deliver) {
  // The PendingReply is made first so that even an unreadable call is answered through it exactly
  // once.
  auto pending = std::make_shared<PendingReply>(request);
  // With exceptions off, malformed JSON parses to a discarded value, which `is_object()` rejects.
  auto message = nlohmann::json::parse(read_body(request), nullptr, false);
  const bool readable =
      std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "POST" &&
      message.is_object() && message.contains("command") && message.contains("arguments");
  if (!readable) return pending->send(Error{"The bridge call could not be read"});
  const auto& command = message["command"];
  IncomingCall call;
  // A command that is not a string is passed on as its JSON text; for example, 5 becomes "5".
  call.command = command.is_string() ? command.get<std::string>() : command.dump();
  call.arguments = message["arguments"];
  call.request_origin = request_origin(request);
  // The reply shares ownership of `pending`, so the scheme request stays held until the last copy
  // of `reply` is destroyed.
  call.reply = [pending](CommandResult result) { pending->send(std::move(result)); };
  deliver(std::move(call), webkit_uri_scheme_request_get_web_view(request));
}

struct SchemeHandler {
  PageServer serve_page;
  CallReceiver deliver;
};

// A URI that fails to parse yields an empty host and falls through to the not-found error.
void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const SchemeHandler*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (host == page_host) return serve_page_request(request, handler->serve_page);
  if (host == bridge_host) return receive_call(request, handler->deliver);
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Nothing is served at %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// For example, content "index.html" gives app_origin followed by "/index.html".
std::string page_url(const std::string& content) { return std::string(app_origin) + "/" + content; }

void install_app_scheme(WebKitWebContext* context, PageServer serve_page, CallReceiver deliver) {
  // WebKit owns the handler from here; it is deleted by the destroy notify registered with the
  // scheme.
  auto* handler = new SchemeHandler{std::move(serve_page), std::move(deliver)};
  webkit_web_context_register_uri_scheme(
      context, app_scheme, handle_request, handler,
      [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
  // The page and the bridge are two hosts of the scheme, so a call is a cross-origin request
  // and carries the caller's origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

WebKitUserScript* new_page_interface_script() {
  // The match pattern limits injection to URLs of the app's origin.
  const std::string pattern = std::string(app_origin) + "/*";
  const char* allowed[] = {pattern.c_str(), nullptr};
  std::string source = page_interface_source;
  const std::string placeholder = "@CHANNEL@";
  // Only the single `@CHANNEL@` placeholder in the script is replaced.
  source.replace(source.find(placeholder), placeholder.size(), handover_channel);
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
}

}  // namespace korvane::gtk
