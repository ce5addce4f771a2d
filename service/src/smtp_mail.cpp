#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "context.h"
#include "crypto.h"
#include "mail.h"

namespace korvane::service {
namespace {

constexpr long connect_timeout_s = 10;
constexpr long send_timeout_s = 30;

std::string header_date() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// A mail may wait in the queue: it tells how long the code still works, in minutes begun.
std::int64_t minutes_left(const CodeMail& mail) {
  constexpr std::int64_t minute_ms = 60'000;
  return std::max<std::int64_t>(1, (mail.expires_at - now_ms() + minute_ms - 1) / minute_ms);
}

std::string message(const std::string& from, const CodeMail& mail) {
  std::string domain = from.substr(from.rfind('@') + 1);
  std::string text = "Date: " + header_date() + "\r\n";
  text += "From: Korvane <" + from + ">\r\n";
  text += "To: <" + mail.to + ">\r\n";
  text += "Subject: Your Korvane code\r\n";
  text += "Message-ID: <" + random_hex(16) + "@" + domain + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "\r\n";
  text += "Your Korvane code is " + mail.code + "\r\n\r\n";
  text += "It works for " + std::to_string(minutes_left(mail)) +
          " minutes, once. If you did not ask for it, you can ignore this e-mail.\r\n";
  return text;
}

bool on_loopback(std::string_view url) {
  std::string_view host = url.substr(url.find("://") + 3);
  host = host.substr(0, host.rfind(':'));
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

// libcurl reads the message in pieces from what is left of it.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* rest_of_message) {
  auto& rest = *static_cast<std::string_view*>(rest_of_message);
  std::size_t n = std::min(size * count, rest.size());
  std::memcpy(buffer, rest.data(), n);
  rest.remove_prefix(n);
  return n;
}

}  // namespace

SmtpMailer::SmtpMailer(SmtpSettings settings) : settings_(std::move(settings)) {
  // Not thread-safe, so it runs here, while the process has one thread.
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

SmtpMailer::~SmtpMailer() { curl_global_cleanup(); }

void SmtpMailer::send(const CodeMail& mail) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw MailNotSent("libcurl could not start");
  std::string text = message(settings_.from, mail);
  std::string_view rest = text;
  std::string from = "<" + settings_.from + ">";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
      curl_slist_append(nullptr, ("<" + mail.to + ">").c_str()), curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, settings_.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_message);
  curl_easy_setopt(c, CURLOPT_READDATA, &rest);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, send_timeout_s);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // STARTTLS whenever the server offers it. A password, though, crosses the network only
  // encrypted: a server that offers no STARTTLS, or a meddler who strips the offer, would
  // otherwise read it. Loopback has nobody in between.
  bool authenticates = !settings_.user.empty();
  long tls = authenticates && !on_loopback(settings_.url) ? CURLUSESSL_ALL : CURLUSESSL_TRY;
  curl_easy_setopt(c, CURLOPT_USE_SSL, tls);
  if (authenticates) {
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
  }
  CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK)
    throw MailNotSent(std::string("could not send a code through ") + settings_.url + ": " +
                      (*error ? error : curl_easy_strerror(result)));
}

}  // namespace korvane::service
