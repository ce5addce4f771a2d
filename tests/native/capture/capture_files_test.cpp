/*
 * Runs the capture file functions inside the FakeToolsTest fixture. capture_folder creates and
 * guards the private folder that new_capture_path, list_captures, read_capture and release_capture
 * work in; the tests check its permissions, the names of new paths, which files count as captures
 * and in what order, that a read hands over a path while only a release deletes, that links are
 * not followed, and that after hold_own_captures the captures of another running app are left
 * alone.
 */
#include "commands/captures/capture_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "commands/commands.h"
#include "fake_tools.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

class CaptureFilesTest : public FakeToolsTest {
 protected:
  // lstat reports a link itself rather than its target, and the mask keeps only the permission
  // bits.
  mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
  }
};

TEST_F(CaptureFilesTest, TheFolderIsTheAppsOwnAndClosedToOthers) {
  auto folder = capture_folder();
  ASSERT_TRUE(folder.ok()) << folder.error().text;
  EXPECT_EQ(folder.value(), capture_dir());
  EXPECT_EQ(mode_of(capture_dir()), 0700u);
  // The parent folder is closed to others as well.
  EXPECT_EQ(mode_of(capture_dir().parent_path()), 0700u);

  // A folder left open to others (an older version, a careless copy) is closed again.
  fs::permissions(capture_dir(), fs::perms(0755));
  ASSERT_TRUE(capture_folder().ok());
  EXPECT_EQ(mode_of(capture_dir()), 0700u);
}

TEST_F(CaptureFilesTest, AFolderPlantedAsALinkIsRefused) {
  fs::create_directories(capture_dir().parent_path());
  fs::create_directories(temp_dir / "elsewhere");
  fs::create_directory_symlink(temp_dir / "elsewhere", capture_dir());
  auto folder = capture_folder();
  // A link standing where the folder belongs is refused, not followed, and the message names the
  // path.
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().text.find("Cannot use " + capture_dir().string()), std::string::npos);
  // New paths depend on the folder, so they fail too.
  EXPECT_FALSE(new_capture_path(recording_capture).ok());
}

TEST_F(CaptureFilesTest, NewPathsAreFreshNamesOfTheirKind) {
  auto shot = new_capture_path(screenshot_capture);
  auto movie = new_capture_path(recording_capture);
  auto another = new_capture_path(recording_capture);
  ASSERT_TRUE(shot.ok() && movie.ok() && another.ok());
  EXPECT_EQ(fs::path(shot.value()).parent_path(), capture_dir());
  // rfind from position 0 checks only the start of the name.
  EXPECT_EQ(fs::path(shot.value()).filename().string().rfind("screenshot-", 0), 0u);
  EXPECT_EQ(fs::path(movie.value()).extension(), ".mov");
  EXPECT_NE(movie.value(), another.value());
  // Only a name is chosen; no file is made.
  EXPECT_FALSE(fs::exists(movie.value()));
}

TEST_F(CaptureFilesTest, LeftoversAreTheCapturesInTheFolderOldestFirst) {
  auto movie = new_capture_path(recording_capture).value();
  auto shot = new_capture_path(screenshot_capture).value();
  write_text(shot, "png");
  write_text(movie, "movie bytes");
  // Setting the movie five seconds older puts it first although it was written second, so the
  // order comes from modification time.
  fs::last_write_time(movie, fs::last_write_time(shot) - std::chrono::seconds(5));
  // Files that are no capture of ours are left out.
  write_text(capture_dir() / "notes.txt", "x");
  // Not listed: a name of another form, a hidden dot-prefixed name, and a folder with a capture's
  // name.
  write_text(capture_dir() / ".recording-1-2-3.mov", "x");
  fs::create_directory(capture_dir() / "recording-9-9-9.mov");

  auto all = list_captures(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().text;
  ASSERT_EQ(all.value().size(), 2u);
  EXPECT_EQ(all.value()[0].path, movie);
  EXPECT_EQ(all.value()[1].path, shot);
  const auto described = capture_json(all.value()[0]);
  EXPECT_EQ(described["capture"], fs::path(movie).filename().string());
  EXPECT_EQ(described["kind"], "recording");
  EXPECT_EQ(described["type"], "video/quicktime");
  // size is the byte length of "movie bytes".
  EXPECT_EQ(described["size"], 11);
  EXPECT_EQ(described["modified"].get<std::string>().size(), 24u);  // 2026-12-17T11:04:21.000Z

  // Passing a path leaves that capture out of the list.
  auto without_movie = list_captures(movie);
  ASSERT_EQ(without_movie.value().size(), 1u);
  EXPECT_EQ(without_movie.value()[0].path, shot);
}

TEST_F(CaptureFilesTest, ACaptureIsHandedToThePageByItsPathAndDeletedOnlyWhenReleased) {
  auto path = new_capture_path(recording_capture).value();
  write_text(path, "the whole movie");
  const std::string id = fs::path(path).filename();

  auto file = read_capture(id);
  ASSERT_TRUE(file.ok()) << file.error().text;
  EXPECT_EQ(file.value().path, path);
  // Reading hands over the path only; the file stays until released.
  EXPECT_TRUE(fs::exists(path));

  ASSERT_TRUE(release_capture(id).ok());
  EXPECT_FALSE(fs::exists(path));
  // A second release changes nothing; a released capture is no longer handed over.
  EXPECT_TRUE(release_capture(id).ok());
  EXPECT_FALSE(read_capture(id).ok());
}

TEST_F(CaptureFilesTest, OnlyCaptureNamesInTheFolderAreReachedAndNoLinkIsFollowed) {
  ASSERT_TRUE(capture_folder().ok());
  write_text(temp_dir / "secret.mov", "not a capture");
  // A link named like a capture points outside the folder.
  fs::create_symlink(temp_dir / "secret.mov", capture_dir() / "recording-1-2-3.mov");
  for (const std::string id : {"../secret.mov", "recording-1/../../../secret.mov", "secret.mov",
                               "recording-.mov", "", "recording-1-2-3.mov"}) {
    SCOPED_TRACE(id);
    // Ids that climb out, names not of capture form, an empty id and the link itself are all
    // refused.
    EXPECT_FALSE(read_capture(id).ok());
  }
  EXPECT_FALSE(release_capture("../secret.mov").ok());
  // The link is not listed and its target is left as it was.
  EXPECT_TRUE(list_captures(std::nullopt).value().empty());
  EXPECT_EQ(read_text(temp_dir / "secret.mov"), "not a capture");
}

// A second app on the same data (no session bus to hand it to the first) leaves the captures of
// an app that still runs alone: not listed, read or released; once that app has ended, they are
// leftovers like any other.
TEST_F(CaptureFilesTest, TheCapturesOfAnotherRunningAppAreNotTouched) {
  ASSERT_TRUE(hold_own_captures().ok());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // A forked child takes hold of captures too, reports through the ready pipe, then blocks on the
  // release pipe; _exit ends it without running the test framework's teardown.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    close(release[1]);
    char go = hold_own_captures().ok() ? 'y' : 'n';
    (void)!write(ready[1], &go, 1);
    (void)!read(release[0], &go, 1);
    _exit(0);
  }
  // Each side closes the pipe ends it does not use, so the child's read returns at end of file
  // once the parent closes release.
  close(ready[1]);
  close(release[0]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  // The second dash-separated field of a name holds a process id: the child's, this test's own,
  // and for ended one with no running app.
  const std::string others = "recording-1-" + std::to_string(other) + "-1.mov";
  const std::string own = "screenshot-2-" + std::to_string(getpid()) + "-1.png";
  const std::string ended = "screenshot-3-999999999-1.png";
  for (const auto& name : {others, own, ended}) write_text(capture_dir() / name, "capture");

  auto names = [] {
    std::vector<std::string> listed;
    auto captures = list_captures(std::nullopt);
    for (const auto& capture : captures.value()) listed.push_back(capture.id);
    return listed;
  };
  // The child's capture is hidden while it runs; own and ended stay, in the order they were
  // written.
  EXPECT_EQ(names(), (std::vector<std::string>{own, ended}));
  EXPECT_FALSE(read_capture(others).ok());
  auto released = release_capture(others);
  ASSERT_FALSE(released.ok());
  EXPECT_NE(released.error().text.find("another Korvane"), std::string::npos);
  EXPECT_TRUE(fs::exists(capture_dir() / others));
  // ended belongs to no running app, so it is released like any leftover.
  EXPECT_TRUE(release_capture(ended).ok());

  close(release[1]);
  waitpid(other, nullptr, 0);
  // Once the child has exited and been reaped, its capture is listed and can be released.
  EXPECT_EQ(names(), (std::vector<std::string>{others, own}));
  EXPECT_TRUE(release_capture(others).ok());
}

}  // namespace
}  // namespace korvane::testing
