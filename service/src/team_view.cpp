/*
 * Serves the team's HTML pages: a filtered list of manual tests, a page per test with its
 * recording, marks and steps, and a player page for one step. Every page except the style and
 * script files is behind a Basic-auth check against the team key; the player page instead needs a
 * per-test token. Each route reads the database inside one transaction and builds the page as a
 * string, passing any stored text through escaped() before it goes into markup. send_html adds the
 * same headers to every page, and page() wraps each body in the shared document shell.
 */
#include "team_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto.h"
#include "movie_timing.h"
#include "note_lines.h"
#include "player_links.h"
#include "records.h"

namespace korvane::service {
namespace {

// Replaces the five characters that can end an element's text or a quoted attribute, so stored
// text shows as written, for example "a<b" becomes "a&lt;b".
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

// Without this exact match, a std::string argument would convert equally well to string_view and
// to json, and the call would be ambiguous.
std::string escaped(const std::string& text) { return escaped(std::string_view(text)); }

// Non-texts show as their JSON form: the number 3 as "3", null as "null".
std::string escaped(const nlohmann::json& value) {
  return value.is_string() ? escaped(value.get<std::string>()) : escaped(value.dump());
}

// Any user name, the key as password: the browser asks once and remembers it for the session.
bool has_team_key(const Request& request, const std::string& team_key) {
  // The header carries "Basic " and then the base64 of "user:key". Only what follows the first
  // colon is compared, so the user name can be anything and the key itself may hold colons.
  std::string header = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "Basic ";
  std::string credentials;
  if (!header.starts_with(scheme) || !decode_base64(header.substr(scheme.size()), credentials))
    return false;
  auto colon = credentials.find(':');
  return colon != std::string::npos &&
         equal_in_constant_time(credentials.substr(colon + 1), team_key);
}

// Only the title is escaped here; the body goes in as given, so callers escape their own parts.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         escaped(title) +
         "</title><link rel=\"stylesheet\" href=\"/team/team.css\">"
         "<script defer src=\"/team/team.js\"></script></head><body><main>" +
         body + "</main></body></html>";
}

// A tester with an empty name shows as the e-mail alone; otherwise as "Name <email>".
std::string tester_label(Database& db, const std::string& user_id) {
  auto user = user_record(db, user_id);
  std::string name = user["name"];
  return name.empty() ? user["email"].get<std::string>()
                      : name + " <" + user["email"].get<std::string>() + ">";
}

// "4 min 12 s", "1 h 3 min", "12 s".
std::string duration_text(std::int64_t ms) {
  // A negative span shows as "0 s". Above an hour the seconds are dropped: 3,780,000 ms is 3780 s,
  // 3780 / 3600 = 1 h and 3780 / 60 % 60 = 3 min.
  auto seconds = std::max<std::int64_t>(0, ms / 1000);
  if (seconds >= 3600)
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  if (seconds >= 60)
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds) + " s";
}

// A moment of the movie as players show it: "0:06", "1:02:03".
std::string movie_clock(std::int64_t ms) {
  // Milliseconds are cut off, not rounded: 3,723,900 ms is 3723 s, shown as 1, 3723 / 60 % 60 = 2
  // and 3723 % 60 = 3, "1:02:03".
  auto seconds = ms / 1000;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

// Seconds with milliseconds, as a Media Fragments time wants them.
std::string seconds_text(std::int64_t ms) {
  // Always three digits after the point: 64,250 ms gives "64.250" and 5 ms gives "0.005".
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

// A moment as a lead reads it, "2026-12-17 16:25 UTC", with its exact time for machines.
std::string shown_time(std::int64_t ms) {
  // Takes the date and the hours and minutes out of iso_time's text by position.
  auto iso = iso_time(ms);
  return "<time datetime=\"" + iso + "\">" + iso.substr(0, 10) + " " + iso.substr(11, 5) +
         " UTC</time>";
}

// The service's status names, in words: only "in_progress" is not one.
std::string status_words(const std::string& status) {
  return status == "in_progress" ? "in progress" : status;
}

// The statuses a lead filters by; the service writes "stopped", and shows any other value so.
constexpr const char* shown_status_sql =
    "CASE WHEN t.status IN ('in_progress', 'passed', 'failed') THEN t.status ELSE 'stopped' END";

// An empty member means no filter on that column, as each "?n = ''" test in the overview query
// reads it.
struct Filters {
  std::string project, flow, tester, status;
};

Filters filters_of(const Request& request) {
  return {request.get_param_value("project"), request.get_param_value("flow"),
          request.get_param_value("tester"), request.get_param_value("status")};
}

// The "All" option has the value "", so it is the one selected when no filter is set.
std::string option(const std::string& value, const std::string& label, const std::string& chosen) {
  return "<option value=\"" + escaped(value) + "\"" + (value == chosen ? " selected" : "") + ">" +
         escaped(label) + "</option>";
}

// `choices` selects value and label, in the order to offer them.
std::string filter_select(Database& db, const char* name, const char* label, const char* choices,
                          const std::string& chosen) {
  // `choices` runs with nothing bound; its first column gives each option's value and the second
  // its label.
  std::string html = std::string("<label>") + label + " <select name=\"" + name + "\">" +
                     option("", "All", chosen);
  auto row = db.prepare(choices);
  while (row.step()) html += option(row.text(0), row.text(1), chosen);
  return html + "</select></label>";
}

// Projects are offered in the order they were added; flows and testers only as they appear in
// tests, a tester without a name by e-mail; the four statuses match what shown_status_sql can
// produce.
std::string filter_form(Database& db, const Filters& filters) {
  return "<form class=\"filters\" method=\"get\" action=\"/team/\" role=\"search\" "
         "aria-label=\"Filter the tests\">" +
         filter_select(db, "project", "Project", "SELECT slug, name FROM projects ORDER BY rowid",
                       filters.project) +
         filter_select(db, "flow", "Flow",
                       "SELECT DISTINCT flow_name, flow_name FROM manual_tests ORDER BY 1",
                       filters.flow) +
         filter_select(db, "tester", "Tester",
                       "SELECT DISTINCT u.id, CASE WHEN u.name = '' THEN u.email ELSE u.name END "
                       "FROM users u JOIN manual_tests t ON t.tester_id = u.id ORDER BY 2",
                       filters.tester) +
         filter_select(db, "status", "Status",
                       "SELECT column1, column2 FROM (VALUES ('in_progress', 'in progress'), "
                       "('passed', 'passed'), ('failed', 'failed'), ('stopped', 'stopped'))",
                       filters.status) +
         "<button type=\"submit\">Filter</button> <a href=\"/team/\">Show all</a></form>";
}

// How long a test took; one still in progress, until its last change.
std::string took(const Statement& row, int created, int updated, int finished) {
  // Column positions are passed in so the overview and the test page can share it. For example
  // created 0, updated 90,000 and no finish gives "1 min 30 s so far".
  if (row.optional_text(finished))
    return duration_text(row.integer(finished) - row.integer(created));
  return duration_text(row.integer(updated) - row.integer(created)) + " so far";
}

// Rows come grouped by project and newest first within each; a new heading and table start
// whenever the project changes.
std::string overview(const Context& context, const Filters& filters) {
  std::string body = "<h1>Korvane: manual tests</h1>" + filter_form(context.db, filters);
  auto tests = context.db.prepare(
      std::string("SELECT p.name, p.slug, t.id, t.flow_name, t.tester_id, ") + shown_status_sql +
      ", t.created_at, t.updated_at, t.finished_at, "
      "(SELECT COUNT(*) FROM test_steps s WHERE s.test_id = t.id AND s.status <> 'todo'), "
      "(SELECT COUNT(*) FROM test_steps s WHERE s.test_id = t.id) "
      "FROM manual_tests t JOIN projects p ON p.id = t.project_id "
      "WHERE (?1 = '' OR p.slug = ?1) AND (?2 = '' OR t.flow_name = ?2) "
      "AND (?3 = '' OR t.tester_id = ?3) AND (?4 = '' OR " +
      shown_status_sql + " = ?4) ORDER BY p.rowid, t.rowid DESC");
  // Bound to ?1 to ?4 in that order; each empty value turns its condition off.
  tests.bind(filters.project, filters.flow, filters.tester, filters.status);
  std::string project, rows;
  int count = 0;
  // Closes the open table, if any rows were gathered, before the next project's heading or the
  // count.
  auto close_table = [&] {
    if (!rows.empty()) body += rows + "</tbody></table>";
    rows.clear();
  };
  while (tests.step()) {
    ++count;
    // Grouped by slug rather than by name, so two projects of the same name still get tables of
    // their own.
    if (tests.text(1) != project) {
      close_table();
      project = tests.text(1);
      body += "<h2>" + escaped(tests.text(0)) +
              "</h2><table><thead><tr><th scope=\"col\">Flow</th><th scope=\"col\">Tester</th>"
              "<th scope=\"col\">Status</th><th scope=\"col\">Steps done</th>"
              "<th scope=\"col\">Started</th><th scope=\"col\">Took</th></tr></thead><tbody>";
    }
    rows += "<tr><td><a href=\"/team/tests/" + escaped(tests.text(2)) + "\">" +
            escaped(tests.text(3)) + "</a></td><td>" +
            escaped(tester_label(context.db, tests.text(4))) + "</td><td class=\"" +
            escaped(tests.text(5)) + "\">" + escaped(status_words(tests.text(5))) + "</td><td>" +
            std::to_string(tests.integer(9)) + " of " + std::to_string(tests.integer(10)) +
            "</td><td>" + shown_time(tests.integer(6)) + "</td><td>" + took(tests, 6, 7, 8) +
            "</td></tr>";
  }
  close_table();
  // Counts every row shown across all projects, with "1 test" in the singular.
  body += "<p class=\"muted\" role=\"status\">" +
          (count == 1 ? std::string("1 test") : std::to_string(count) + " tests") + "</p>";
  return page("Korvane: manual tests", body);
}

// One change of a step's status, as recorded in step_marks.
struct Mark {
  int step;  // from 0
  std::string status;
  std::int64_t at_ms;
};

// The rowid breaks ties, so marks made in the same millisecond keep the order they were stored in.
std::vector<Mark> marks_of_test(Database& db, const std::string& test_id) {
  auto row = db.prepare(
      "SELECT position, status, marked_at FROM step_marks WHERE test_id = ? "
      "ORDER BY marked_at, rowid");
  row.bind(test_id);
  std::vector<Mark> marks;
  while (row.step())
    marks.push_back({static_cast<int>(row.integer(0)), row.text(1), row.integer(2)});
  return marks;
}

// Where the recording shows each mark; nothing for a mark made before its first frame.
std::optional<std::int64_t> moment_of(const Mark& mark, const MovieTiming& timing) {
  // The recording starts at its first fragment's wall time when fragments are known, otherwise at
  // started_ms; with neither there is no moment to give.
  auto first_frame = timing.started_ms;
  if (!timing.fragments.empty()) first_frame = timing.fragments.front().wall_ms;
  if (!first_frame || mark.at_ms < *first_frame) return std::nullopt;
  return movie_ms_at(timing, mark.at_ms);
}

std::string mark_link(const std::string& movie, std::int64_t moment_ms, const std::string& label,
                      const std::string& attributes) {
  // The link carries the moment twice: as a media fragment (#t=) for opening the movie on its own,
  // and as data-seek for the page's script. The label goes in unescaped.
  return "<a href=\"" + escaped(movie) + "#t=" + seconds_text(moment_ms) + "\" data-seek=\"" +
         seconds_text(moment_ms) + "\"" + attributes + ">" + label + "</a>";
}

std::string mark_words(const Mark& mark) {
  return "Step " + std::to_string(mark.step + 1) + " " +
         (mark.status == "todo" ? std::string("cleared") : mark.status);
}

std::string recording_section(const nlohmann::json& test, const MovieTiming& timing,
                              const std::vector<Mark>& marks) {
  const std::string movie = test["recording"]["url"];
  std::string markers;
  for (const auto& mark : marks) {
    auto moment = moment_of(mark, timing);
    // Clearings and marks made before the first frame get no marker; the timeline is emitted with
    // the hidden attribute.
    if (!moment || mark.status == "todo") continue;
    // The --at property carries the marker's moment in seconds for the stylesheet.
    markers += mark_link(
        movie, *moment, std::to_string(mark.step + 1),
        " class=\"marker " + escaped(mark.status) + "\" style=\"--at: " + seconds_text(*moment) +
            "\" title=\"" + escaped(mark_words(mark)) + " at " + movie_clock(*moment) +
            "\" aria-label=\"" + escaped(mark_words(mark)) + " at " + movie_clock(*moment) + "\"");
  }
  return "<section aria-labelledby=\"recording\"><h2 id=\"recording\">Recording</h2>"
         "<div class=\"player\"><video id=\"player\" controls preload=\"metadata\" src=\"" +
         escaped(movie) + "\"></video>" +
         (markers.empty() ? ""
                          : "<div class=\"timeline\" hidden role=\"group\" "
                            "aria-label=\"Marks on the recording\">" +
                                markers + "</div>") +
         "</div></section>";
}

std::string marks_section(const nlohmann::json& test, const MovieTiming& timing,
                          const std::vector<Mark>& marks) {
  // A test without marks gets no section at all.
  if (marks.empty()) return "";
  std::string items;
  for (const auto& mark : marks) {
    // Only the time of day, HH:MM:SS, is shown; the full timestamp stays in the datetime
    // attribute.
    auto iso = iso_time(mark.at_ms);
    items += "<li><time datetime=\"" + iso + "\">" + iso.substr(11, 8) +
             " UTC</time> <span class=\"" + escaped(mark.status) + "\">" +
             escaped(mark_words(mark)) + "</span>";
    // With a recording, a mark either links to its moment or, when the timing has a timeline, is
    // said to predate the recording; without a recording there is no suffix.
    auto moment = test["recording"].is_null() ? std::nullopt : moment_of(mark, timing);
    if (moment)
      items += ": " + mark_link(test["recording"]["url"], *moment,
                                movie_clock(*moment) + " in the recording", "");
    else if (!test["recording"].is_null() && timing.has_timeline())
      items += ": before the recording began";
    items += "</li>";
  }
  return "<section aria-labelledby=\"marks\"><h2 id=\"marks\">Marks</h2><ol class=\"marks\">" +
         items + "</ol></section>";
}

// The tester's words as they wrote them, first: they say what is wrong. Then the moment in the
// recording, the tester's steps and the site's lines, each set apart.
std::string note_html(const std::string& note) {
  // note_lines sorts the note's lines into blocks. Moments are collected apart, and the tester's
  // own words go before them and everything else, whatever order they came in. flush() ends the
  // pending paragraph of words and the pending list.
  std::string own, moment, html, words, items;
  NoteBlock listed = NoteBlock::activity;
  auto flush = [&] {
    // Shown as written (pre-wrap), but for the line break a note ends with.
    while (words.ends_with('\n')) words.pop_back();
    if (!words.empty()) own += "<p class=\"note\">" + escaped(words) + "</p>";
    if (!items.empty())
      html += listed == NoteBlock::steps
                  ? "<ul class=\"activity steps-taken\" aria-label=\"The tester's steps\">" +
                        items + "</ul>"
                  : "<ul class=\"activity\" aria-label=\"What the site did\">" + items + "</ul>";
    words.clear();
    items.clear();
  };
  for (const auto& [block, text] : note_lines(note)) {
    if (block == NoteBlock::moment) {
      moment += "<p class=\"moment\">" + escaped(text) + "</p>";
      continue;
    }
    if (block == NoteBlock::words) {
      if (!items.empty()) flush();
      // Empty lines before the first words are dropped, those between words kept as line breaks.
      if (!text.empty() || !words.empty()) words += (words.empty() ? "" : "\n") + std::string(text);
      continue;
    }
    // A heading or list item ends pending words; an item of another kind than the open list also
    // starts a new list.
    if (!words.empty() || (!items.empty() && block != listed)) flush();
    if (block == NoteBlock::heading) {
      html += "<p class=\"block-name\">" + escaped(text) + "</p>";
      continue;
    }
    // Remembers which kind of list is open, for flush() to choose its class and label.
    listed = block;
    items += "<li>" + escaped(text) + "</li>";
  }
  // Writes out what the last lines left pending.
  flush();
  return own + moment + html;
}

// Each card gets an id "step-N", counted from 1, which failed_steps_line links to; the screenshot
// appears only when the step has one.
std::string steps_section(const nlohmann::json& test) {
  std::string items;
  for (const auto& step : test["steps"]) {
    auto number = std::to_string(step["index"].get<int>() + 1);
    items += "<li id=\"step-" + number + "\"><div>" + escaped(step["text"]) + " — <span class=\"" +
             escaped(step["status"]) + "\">" + escaped(step["status"]) + "</span></div>" +
             note_html(step["note"]);
    if (step.contains("screenshot"))
      items += "<a class=\"shot\" href=\"" + escaped(step["screenshot"]) + "\"><img alt=\"Step " +
               number + "'s screenshot, full size\" src=\"" + escaped(step["screenshot"]) +
               "\"></a>";
    items += "</li>";
  }
  return "<section aria-labelledby=\"steps\"><h2 id=\"steps\">Steps</h2><ol class=\"steps\">" +
         items + "</ol></section>";
}

// What a lead reads first: which steps failed, each a link to its card.
std::string failed_steps_line(const nlohmann::json& test) {
  // Two failed steps give, for example, "Failed: step 2 (Log in), 5 (Pay)"; with none the line is
  // left out.
  std::string links;
  for (const auto& step : test["steps"]) {
    if (step["status"] != "failed") continue;
    auto number = std::to_string(step["index"].get<int>() + 1);
    links += std::string(links.empty() ? "" : ", ") + "<a href=\"#step-" + number + "\">" + number +
             " (" + escaped(step["text"]) + ")</a>";
  }
  return links.empty()
             ? ""
             : "<p class=\"failed-steps\"><strong>Failed:</strong> step " + links + "</p>";
}

// The link a tester puts into a bug report, and a way to take back every one given out.
std::string player_link_section(const Context& context, const std::string& test_id) {
  // The form posts to the player-link route, which revokes the token behind this address.
  auto address = player_address(context, test_id);
  return "<section aria-labelledby=\"player-link\"><h2 id=\"player-link\">Player link</h2>"
         "<p>Plays the recording beside each step's note, for anyone who has the link: <a href=\"" +
         escaped(address) + "\">" + escaped(address) +
         "</a></p><form method=\"post\" action=\"/team/tests/" + escaped(test_id) +
         "/player-link\"><button type=\"submit\">Stop this link and make a new one</button>"
         "</form></section>";
}

// Reads the timestamps and the stored recording timing from the test's row; the route calls this
// only after checking, in the same transaction, that the row exists.
std::string test_page(const Context& context, const std::string& test_id) {
  auto test = test_record(context, test_id);
  auto row = context.db.prepare(
      "SELECT created_at, updated_at, finished_at, recording_timing FROM manual_tests "
      "WHERE id = ?");
  row.bind(test_id);
  row.step();
  auto stored = row.optional_text(3);
  auto timing =
      timing_from_json(stored ? nlohmann::json::parse(*stored, nullptr, false) : nlohmann::json());
  auto marks = marks_of_test(context.db, test_id);
  std::string body = "<p><a href=\"/team/\">All tests</a></p><h1>" + escaped(test["flowName"]) +
                     "</h1><p>As " + escaped(test["userTypeName"]) + " · " +
                     escaped(tester_label(context.db, test["tester"])) + " · <span class=\"" +
                     escaped(test["status"]) + "\">" + escaped(status_words(test["status"])) +
                     "</span> · " + escaped(test["baseUrl"]) + "</p><p>Started " +
                     shown_time(row.integer(0)) +
                     (row.optional_text(2) ? ", finished " + shown_time(row.integer(2)) : "") +
                     " · took " + took(row, 0, 1, 2) + "</p>" + failed_steps_line(test);
  // The recording and its player link appear only when a recording was uploaded.
  if (!test["recording"].is_null())
    body += recording_section(test, timing, marks) + player_link_section(context, test_id);
  body += marks_section(test, timing, marks) + steps_section(test);
  return page(test["flowName"].get<std::string>(), body);
}

// Where the step shows on the recording: its last mark that is not a clearing.
std::optional<std::int64_t> step_moment(const std::vector<Mark>& marks, const MovieTiming& timing,
                                        int step) {
  // Searches from the newest mark, so the latest status wins; if that mark predates the recording,
  // no older mark is tried.
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark)
    if (mark->step == step && mark->status != "todo") return moment_of(*mark, timing);
  return std::nullopt;
}

// A moment asked for in seconds ("64", "64.250"); nothing for anything else.
std::optional<std::int64_t> asked_moment(const std::string& seconds) {
  // Only digits and points, at most 16 of them. strtod must use all of it, so "1.2.3" and "."
  // fail; "64.25" gives 64,250 ms after rounding by adding half a millisecond. !(value >= 0) also
  // refuses NaN.
  if (seconds.empty() || seconds.size() > 16 ||
      seconds.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(seconds.c_str(), &end);
  if (*end != '\0' || !(value >= 0) || value > 1e7) return std::nullopt;
  return static_cast<std::int64_t>(value * 1000 + 0.5);
}

struct PlayerRequest {
  std::optional<int> step;             // from 0
  std::optional<std::int64_t> moment;  // ms
};

PlayerRequest player_request(const Request& request) {
  // The step is counted from 1 in the address: "3" gives index 2, while "0" and anything of six or
  // more digits are ignored, which keeps stoi in range.
  PlayerRequest asked{std::nullopt, asked_moment(request.get_param_value("t"))};
  const auto step = request.get_param_value("step");
  if (!step.empty() && step.size() < 6 &&
      step.find_first_not_of("0123456789") == std::string::npos && std::stoi(step) > 0)
    asked.step = std::stoi(step) - 1;
  return asked;
}

// The recording at the moment, the step's note beside it: what a developer opens from the
// team's tracker. Without a step asked for, the first failed one.
std::string player_page(const Context& context, const std::string& test_id,
                        const PlayerRequest& asked) {
  auto test = test_record(context, test_id);
  const auto& steps = test["steps"];
  std::optional<int> step = asked.step;
  // A step asked for beyond the last one is dropped.
  if (step && *step >= static_cast<int>(steps.size())) step.reset();
  // The first failed step is chosen only when no step was asked for, so an out-of-range step
  // leaves the page without a note.
  if (!step && !asked.step)
    for (const auto& each : steps)
      if (each["status"] == "failed") {
        step = each["index"].get<int>();
        break;
      }
  auto row = context.db.prepare("SELECT recording_timing FROM manual_tests WHERE id = ?");
  row.bind(test_id);
  row.step();
  auto stored = row.optional_text(0);
  auto timing =
      timing_from_json(stored ? nlohmann::json::parse(*stored, nullptr, false) : nlohmann::json());
  auto moment = asked.moment;
  // A moment given as t wins over the step's mark.
  if (!moment && step) moment = step_moment(marks_of_test(context.db, test_id), timing, *step);

  std::string body = "<h1>" + escaped(test["flowName"]) + "</h1><p>As " +
                     escaped(test["userTypeName"]) + " · <span class=\"" + escaped(test["status"]) +
                     "\">" + escaped(status_words(test["status"])) + "</span> · " +
                     escaped(test["baseUrl"]) + "</p><div class=\"played\">";
  if (test["recording"].is_null()) {
    body += "<p class=\"player\">No recording was uploaded for this test.</p>";
  } else {
    // The fragment joins the address before escaping; data-start repeats the moment for the page's
    // script.
    const std::string at = moment ? "#t=" + seconds_text(*moment) : "";
    body +=
        "<div class=\"player\"><video id=\"player\" controls autoplay muted playsinline "
        "preload=\"auto\" src=\"" +
        escaped(test["recording"]["url"].get<std::string>() + at) + "\"" +
        (moment ? " data-start=\"" + seconds_text(*moment) + "\"" : "") + "></video>" +
        (moment ? "<p class=\"muted\">From " + movie_clock(*moment) + "</p>" : "") + "</div>";
  }
  if (step) {
    const auto& shown = steps[*step];
    body += "<aside class=\"step-note\" aria-labelledby=\"step\"><h2 id=\"step\">Step " +
            std::to_string(*step + 1) + ": " + escaped(shown["text"]) + "</h2><p class=\"" +
            escaped(shown["status"]) + "\">" + escaped(shown["status"]) + "</p>" +
            note_html(shown["note"]) + "</aside>";
  }
  // Points to the full test page, which asks for the team key.
  body += "</div><p class=\"muted\"><a href=\"/team/tests/" + escaped(test_id) +
          "\">The whole test in the team view</a> (with the team key)</p>";
  return page(test["flowName"].get<std::string>(), body);
}

// A form of another site may post here with the browser's Basic credentials: only the view's
// own page may.
bool from_own_page(const Request& request) {
  // When the browser sends Sec-Fetch-Site it must say same-origin. A request without Origin
  // passes; otherwise the part after "://" must equal the Host header, including any port.
  const auto site = request.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return false;
  const auto origin = request.get_header_value("Origin");
  if (origin.empty()) return true;
  const auto host = origin.find("://");
  return host != std::string::npos && origin.substr(host + 3) == request.get_header_value("Host");
}

void send_html(Response& response, int status, const std::string& html) {
  // Scripts load only from this site; inline styles are allowed for the markers' style attributes;
  // images and movies may come from anywhere. no-store keeps the team's pages out of caches.
  response.status = status;
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                      "img-src *; media-src *");
  response.set_header("Cache-Control", "no-store");
  response.set_content(html, "text/html; charset=utf-8");
}

const char* content_type_of(std::string_view path) {
  // Anything not ending in ".css" is served as JavaScript; the route lets only the two names
  // through.
  return path.ends_with(".css") ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8";
}

}  // namespace

void serve_team_view(Pages& pages, const Context& context, const std::string& team_key) {
  // Wraps a renderer with the key check. A 401 with WWW-Authenticate makes the browser ask for
  // credentials. The key is copied into each route and the context held by reference, so the
  // context must outlive the pages.
  auto guarded = [&context, team_key](auto render) {
    return [&context, team_key, render](const Request& request, Response& response) {
      if (!has_team_key(request, team_key)) {
        response.set_header("WWW-Authenticate", "Basic realm=\"Korvane team\", charset=\"UTF-8\"");
        return send_html(response, 401, page("Team key needed", "<p>Enter the team key.</p>"));
      }
      render(request, response);
    };
  };
  pages.get("/team", [](const Request&, Response& response) { response.set_redirect("/team/"); });
  // One transaction, so the filter lists and the table read the same state.
  pages.get("/team/", guarded([&context](const Request& request, Response& response) {
              auto filters = filters_of(request);
              send_html(response, 200,
                        context.db.transaction([&] { return overview(context, filters); }));
            }));
  // The style and the script hold nothing of the team's, so they need no key.
  pages.get(R"(/team/(team\.css|team\.js))", [](const Request& request, Response& response) {
    // at() throws for an unknown name, which the route's pattern rules out.
    auto file = team_view_files().at(request.matches[1]);
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::string(file), content_type_of(request.matches[1]));
  });
  pages.get(R"(/team/tests/([0-9a-f]{1,64}))",
            guarded([&context](const Request& request, Response& response) {
              // The existence check and the rendering share a transaction, so an unknown id gives
              // 404 rather than a half-built page.
              auto html = context.db.transaction([&]() -> std::optional<std::string> {
                auto exists = context.db.prepare("SELECT 1 FROM manual_tests WHERE id = ?");
                exists.bind(request.matches[1]);
                if (!exists.step()) return std::nullopt;
                return test_page(context, request.matches[1]);
              });
              if (!html) return send_html(response, 404, page("Not found", "<p>No such test.</p>"));
              send_html(response, 200, *html);
            }));
  pages.post(R"(/team/tests/([0-9a-f]{1,64})/player-link)",
             guarded([&context](const Request& request, Response& response) {
               // Checked before anything changes, since the browser would send the stored Basic
               // credentials with a form posted from elsewhere.
               if (!from_own_page(request))
                 return send_html(response, 403,
                                  page("Refused", "<p>Only the team view may do this.</p>"));
               const std::string test_id = request.matches[1];
               context.db.transaction([&] { revoke_player_token(context.db, test_id); });
               // The 303 sends the browser back to the test page with a GET, where the new link
               // shows.
               response.status = 303;
               response.set_header("Location", "/team/tests/" + test_id + "#player-link");
             }));
  // The read token stands in for the team key, for this test's player alone.
  pages.get(R"(/team/play/([0-9a-f]{1,64})/([0-9a-f]{1,64}))",
            [&context](const Request& request, Response& response) {
              // Not guarded: a wrong token and an unknown test both give the same 404.
              const std::string test_id = request.matches[1];
              const auto asked = player_request(request);
              auto html = context.db.transaction([&]() -> std::optional<std::string> {
                if (!is_player_token(context.db, test_id, request.matches[2])) return std::nullopt;
                return player_page(context, test_id, asked);
              });
              if (!html)
                return send_html(response, 404,
                                 page("Not found", "<p>This link is not valid (any more).</p>"));
              // Keeps the token's address out of the Referer header of anything loaded or opened
              // from the page.
              response.set_header("Referrer-Policy", "no-referrer");
              send_html(response, 200, *html);
            });
}

}  // namespace korvane::service
