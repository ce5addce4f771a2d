#include "team_view.h"

#include "crypto.h"
#include "records.h"

namespace korvane::service {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string escaped(const std::string& text) { return escaped(std::string_view(text)); }

std::string escaped(const nlohmann::json& value) {
  return value.is_string() ? escaped(value.get<std::string>()) : escaped(value.dump());
}

// Any user name, the key as password: the browser asks once and remembers it for the session.
bool has_team_key(const httplib::Request& request, const std::string& team_key) {
  std::string header = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "Basic ";
  std::string credentials;
  if (!header.starts_with(scheme) || !decode_base64(header.substr(scheme.size()), credentials))
    return false;
  auto colon = credentials.find(':');
  return colon != std::string::npos &&
         equal_in_constant_time(credentials.substr(colon + 1), team_key);
}

constexpr const char* style = R"css(
body{font:15px/1.45 system-ui,sans-serif;margin:24px auto;max-width:960px;padding:0 16px;color:#1b1d24}
table{border-collapse:collapse;width:100%;margin-bottom:24px}
th,td{text-align:left;padding:6px 8px;border-bottom:1px solid #dde}
.passed{color:#17803d}.failed{color:#b42318}.todo,.in_progress{color:#666}
img.shot{max-width:240px;border:1px solid #ccd;display:block;margin-top:6px}
ol li{margin-bottom:14px}.note{white-space:pre-wrap;color:#444}
)css";

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escaped(title) +
         "</title><style>" + style + "</style></head><body>" + body + "</body></html>";
}

std::string tester_label(Database& db, const std::string& user_id) {
  auto user = user_record(db, user_id);
  std::string name = user["name"];
  return name.empty() ? user["email"].get<std::string>()
                      : name + " <" + user["email"].get<std::string>() + ">";
}

std::string steps_done(const nlohmann::json& test) {
  int done = 0;
  for (const auto& step : test["steps"]) done += step["status"] != "todo";
  return std::to_string(done) + " of " + std::to_string(test["steps"].size());
}

std::string overview(const Context& context) {
  std::string body = "<h1>Korvane: manual tests</h1>";
  auto projects =
      context.db.prepare("SELECT id, slug, name, staging_url FROM projects ORDER BY rowid");
  while (projects.step()) {
    body += "<h2>" + escaped(projects.text(2)) + "</h2><p>" + escaped(projects.text(1)) + " · " +
            escaped(absolute_address(context, projects.text(3))) + "</p>";
    auto tests = tests_of_project(context, projects.text(0));
    if (tests.empty()) {
      body += "<p>No tests yet.</p>";
      continue;
    }
    body +=
        "<table><tr><th>Flow</th><th>Tester</th><th>Status</th><th>Steps done</th>"
        "<th>Started</th><th>Finished</th></tr>";
    for (const auto& test : tests)
      body += "<tr><td><a href=\"/team/tests/" + escaped(test["_id"]) + "\">" +
              escaped(test["flowName"]) + "</a></td><td>" +
              escaped(tester_label(context.db, test["tester"])) + "</td><td class=\"" +
              escaped(test["status"]) + "\">" + escaped(test["status"]) + "</td><td>" +
              steps_done(test) + "</td><td>" + escaped(test["createdAt"]) + "</td><td>" +
              (test["finishedAt"].is_null() ? "" : escaped(test["finishedAt"])) + "</td></tr>";
    body += "</table>";
  }
  return page("Korvane: manual tests", body);
}

std::string test_page(const Context& context, const nlohmann::json& test) {
  std::string body =
      "<p><a href=\"/team/\">All tests</a></p><h1>" + escaped(test["flowName"]) + "</h1><p>As " +
      escaped(test["userTypeName"]) + " · " + escaped(tester_label(context.db, test["tester"])) +
      " · <span class=\"" + escaped(test["status"]) + "\">" + escaped(test["status"]) +
      "</span> · " + escaped(test["baseUrl"]) + "</p><p>Started " + escaped(test["createdAt"]) +
      (test["finishedAt"].is_null() ? "" : ", finished " + escaped(test["finishedAt"])) + "</p>";
  if (!test["recording"].is_null())
    body +=
        "<video controls width=\"640\" src=\"" + escaped(test["recording"]["url"]) + "\"></video>";
  body += "<ol>";
  for (const auto& step : test["steps"]) {
    body += "<li><div>" + escaped(step["text"]) + " — <span class=\"" + escaped(step["status"]) +
            "\">" + escaped(step["status"]) + "</span></div>";
    if (!step["note"].get<std::string>().empty())
      body += "<div class=\"note\">" + escaped(step["note"]) + "</div>";
    if (step.contains("screenshot"))
      body += "<a href=\"" + escaped(step["screenshot"]) +
              "\"><img class=\"shot\" alt=\"Screenshot\" src=\"" + escaped(step["screenshot"]) +
              "\"></a>";
    body += "</li>";
  }
  body += "</ol>";
  return page(test["flowName"].get<std::string>(), body);
}

void send_html(httplib::Response& response, int status, const std::string& html) {
  response.status = status;
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; img-src *; media-src *");
  response.set_header("Cache-Control", "no-store");
  response.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

void serve_team_view(httplib::Server& server, const Context& context, const std::string& team_key) {
  auto guarded = [&context, team_key](auto render) {
    return [&context, team_key, render](const httplib::Request& request,
                                        httplib::Response& response) {
      if (!has_team_key(request, team_key)) {
        response.set_header("WWW-Authenticate", "Basic realm=\"Korvane team\", charset=\"UTF-8\"");
        return send_html(response, 401, page("Team key needed", "<p>Enter the team key.</p>"));
      }
      render(request, response);
    };
  };
  server.Get("/team", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/team/");
  });
  server.Get("/team/", guarded([&context](const httplib::Request&, httplib::Response& response) {
               send_html(response, 200, context.db.transaction([&] { return overview(context); }));
             }));
  server.Get(R"(/team/tests/([0-9a-f]{1,64}))",
             guarded([&context](const httplib::Request& request, httplib::Response& response) {
               auto html = context.db.transaction([&]() -> std::optional<std::string> {
                 auto exists = context.db.prepare("SELECT 1 FROM manual_tests WHERE id = ?");
                 exists.bind(request.matches[1].str());
                 if (!exists.step()) return std::nullopt;
                 return test_page(context, test_record(context, request.matches[1]));
               });
               if (!html)
                 return send_html(response, 404, page("Not found", "<p>No such test.</p>"));
               send_html(response, 200, *html);
             }));
}

}  // namespace korvane::service
