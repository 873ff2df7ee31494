/*
 * Tests the launcher updater from end to end: minisign signature and signed-version checks,
 * finding the bundle from the running executable, unpacking a package into a replacement bundle,
 * and the check and install commands against a local HTTP feed. The fixtures build a scratch
 * bundle and put a scratch bin folder first on PATH, so a pkexec script written there is found
 * ahead of the system's. They hand replace_bundle or the updater a BundlePlace, and when its
 * may_write answer is false the tests expect the move to go through pkexec. InstallCommand's feed
 * handlers read package_, signature_ and package_path_ at request time, so each test sets those
 * and calls check() before install(). Tests that need root skip themselves otherwise, and some of
 * them run a second user that races the privileged move.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "updater/update_administrator.hpp"
#include "updater/update_bundle.hpp"
#include "updater/update_signature.hpp"
#include "updater/updater.hpp"
#include "updater_test_support.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test::FeedServer;
using test::MinisignKey;
using test::PackageEntry;
using test::ScratchFolder;
using test::SignatureKind;
namespace fs = std::filesystem;

// Views the string's own bytes without copying, so the span is valid only while `text` lives;
// every call site uses it inside the full expression that owns the string.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Decoded Base64 is never longer than its text, so a buffer of the input's size always suffices.
// sodium_base642bin reports the real length through `length`, and the resize trims the rest. This
// uses the standard padded alphabet.
std::string decode_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// Changes one line of a signature file (given and returned as Base64 of the file).
std::string edit_signature_line(const std::string& signature, std::size_t line_index,
                                const std::function<std::string(std::string)>& edit) {
  // getline strips each '\n', and the rejoin adds one after every line, the last included, so a
  // file without a final line break comes back with one. lines.at throws std::out_of_range when
  // line_index is past the last line.
  std::vector<std::string> lines;
  std::istringstream stream(decode_base64(signature));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  lines.at(line_index) = edit(lines.at(line_index));
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  return test::base64(file);
}

// XOR with 0x01 flips only the lowest bit, so 0x41 becomes 0x40; the byte changes but the line
// stays the same length. at() throws when index is past the decoded length.
std::string flip_byte_in_base64_line(const std::string& line, std::size_t index) {
  std::string bytes = decode_base64(line);
  bytes.at(index) = static_cast<char>(bytes.at(index) ^ 0x01);
  return test::base64(bytes);
}

// The keys and their folder are made once in SetUpTestSuite and shared by every test in the suite.
// Both keys are created inside the scratch folder, and teardown deletes them before that folder.
class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder();
    key_ = new MinisignKey(scratch_->path() / "ours");
    other_key_ = new MinisignKey(scratch_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete scratch_;
  }
  static inline ScratchFolder* scratch_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
};

// Each case feeds verify_update_signature one altered input and compares the outermost error text,
// or "" on success, so every way of tampering must fail with its own message.
TEST_F(UpdateSignature, AcceptsOnlyTheSignedPackageAndVersion) {
  const std::string package = "package bytes \x01\x02";
  // The trusted comment is tab-separated. It signs `v1.4.0` while the cases announce `1.4.0`, and
  // the first case expects that pair to be accepted.
  const std::string comment = "timestamp:1760000000\tfile:corvane.tar.gz\tversion:v1.4.0";
  const std::string prehashed = key_->sign(package, comment);
  const std::string legacy = key_->sign(package, comment, SignatureKind::legacy);
  const std::string failed = "The signature verification failed";
  // `announced` is the version the endpoint claims, and `rule` says whether the trusted comment
  // must name a version at all.
  const struct {
    const char* name;
    std::string package;
    std::string signature;
    std::string pubkey;
    std::string announced;
    shell::SignedVersionRule rule;
    std::string expected;  // "" for accepted
  } cases[] = {
      {"prehashed", package, prehashed, key_->pubkey(), "1.4.0", shell::SignedVersionRule::required, ""},
      {"legacy", package, legacy, key_->pubkey(), "1.4.0", shell::SignedVersionRule::required, ""},
      {"another key", package, other_key_->sign(package, comment), key_->pubkey(), "1.4.0",
       shell::SignedVersionRule::required, "The signature was created with a different key than the one provided"},
      {"package byte changed", "package bytes \x01\x03", prehashed, key_->pubkey(), "1.4.0",
       shell::SignedVersionRule::required, failed},
      {"legacy package byte changed", "package bytes \x01\x03", legacy, key_->pubkey(), "1.4.0",
       shell::SignedVersionRule::required, failed},
      {"signature byte changed", package,
       edit_signature_line(prehashed, 1, [](std::string line) { return flip_byte_in_base64_line(line, 40); }),
       key_->pubkey(), "1.4.0", shell::SignedVersionRule::required, failed},
      {"trusted comment changed", package,
       edit_signature_line(prehashed, 2, [](std::string line) { return line.replace(line.find("file:"), 5, "fila:"); }),
       key_->pubkey(), "1.4.0", shell::SignedVersionRule::required, failed},
      {"global signature byte changed", package,
       edit_signature_line(prehashed, 3, [](std::string line) { return flip_byte_in_base64_line(line, 5); }),
       key_->pubkey(), "1.4.0", shell::SignedVersionRule::required, failed},
      {"algorithm unknown", package,
       edit_signature_line(prehashed, 1,
                           [](std::string line) {
                             std::string bytes = decode_base64(line);
                             bytes[1] = 'X';
                             return test::base64(bytes);
                           }),
       key_->pubkey(), "1.4.0", shell::SignedVersionRule::required,
       "This signature algorithm is not supported by this implementation"},
      {"signature file cut short", package, test::base64("untrusted comment: x\nRWQ=\n"), key_->pubkey(), "1.4.0",
       shell::SignedVersionRule::required, "Invalid encoding in minisign data"},
      {"signed for another version", package, prehashed, key_->pubkey(), "1.4.1",
       shell::SignedVersionRule::required,
       "The update was signed for version v1.4.0 but the update endpoint announced version 1.4.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"no signed version", package, key_->sign(package, "timestamp:1760000000\tfile:corvane.tar.gz"),
       key_->pubkey(), "1.4.0", shell::SignedVersionRule::required,
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      {"no signed version, not required", package, key_->sign(package, "timestamp:1760000000"), key_->pubkey(),
       "1.4.0", shell::SignedVersionRule::optional, ""},
      {"signature not Base64", package, "not base64!", key_->pubkey(), "1.4.0", shell::SignedVersionRule::required,
       "Invalid Base64 in the update signature"},
  };
  // SCOPED_TRACE tags any failure with the case's name, so one failing row does not hide which
  // input broke.
  for (const auto& [name, signed_package, signature, pubkey, announced, rule, expected] : cases) {
    SCOPED_TRACE(name);
    const auto verified = shell::verify_update_signature(bytes_of(signed_package), signature, pubkey, announced, rule);
    // outermost() picks the top-level message of the error chain, the text the user would see.
    EXPECT_EQ(verified ? "" : verified.error().outermost(), expected);
  }
}

// The cases fix the matching rules. Build metadata (`+7`) and a pre-release tag (`-rc.1`) both
// make a version differ from 1.4.0. A non-semantic name such as `nightly` must match as exact
// text, so `vnightly` is refused. A second `version:` field after a matching one does not cause a
// refusal.
TEST(UpdateSignedVersion, ComparesSemanticVersionsOrExactText) {
  const struct {
    const char* comment;
    const char* announced;
    bool accepted;
  } cases[] = {
      {"version:1.4.0", "1.4.0", true},
      {"version:vv1.4.0", "v1.4.0", true},
      {"version:1.4.0+7", "1.4.0", false},
      {"version:1.4.0-rc.1", "1.4.0", false},
      {"file:x\tversion:nightly", "nightly", true},
      {"version:vnightly", "nightly", false},
      {"version:1.4.0\tversion:9.9.9", "1.4.0", true},
  };
  for (const auto& [comment, announced, accepted] : cases) {
    SCOPED_TRACE(comment);
    // Only success or failure is checked here; the wording of each refusal is covered by the
    // signature test above.
    EXPECT_EQ(shell::check_signed_version(comment, announced, shell::SignedVersionRule::required).has_value(),
              accepted);
  }
}

// A bundle Corvane.app in a scratch folder, a place for the work folders on
// the same device, and a folder first on PATH for a stand-in administrator prompt.
class ScratchBundle : public ::testing::Test {
 protected:
  // Subclasses pass another base, and AdministratorRoad uses this to put its scratch folder where
  // only root may change it.
  explicit ScratchBundle(const fs::path& base = fs::temp_directory_path()) : scratch_("corvane-test", base) {}

  // Builds an old bundle whose launcher reads "old launcher", plus tmp and bin folders in the same
  // scratch folder. may_write answers true by default, so the plain replacement route is taken
  // unless a test changes it.
  void SetUp() override {
    apps_ = scratch_.path() / "apps";
    bundle_ = apps_ / "Corvane.app";
    executable_ = bundle_ / "Contents" / "MacOS" / "launcher";
    test::write_file(executable_, "old launcher");
    fs::create_directories(scratch_.path() / "tmp");
    fs::create_directories(scratch_.path() / "bin");
    place_.temporary_folder = scratch_.path() / "tmp";
    place_.may_write = [](const fs::path&) { return true; };
    // PATH is saved so that TearDown can put it back after bin was prepended.
    saved_path_ = std::getenv("PATH");
    // Prepending bin with setenv's overwrite flag makes a pkexec written there the first one found
    // by name.
    setenv("PATH", ((scratch_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The stand-in prompt: its body runs the command or refuses.
  void install_stand_in_pkexec(std::string_view body) {
    // The script runs `body` under /bin/sh. Bodies ending in `exec "$@"` run the command they were
    // handed, and `exit 126` refuses it.
    const fs::path script = scratch_.path() / "bin" / "pkexec";
    test::write_file(script, "#!/bin/sh\n" + std::string(body) + "\n");
    // Mode 0755 makes the script executable, without which it could not be run by name.
    fs::permissions(script, fs::perms(0755));
  }

  // What a replacement left beside the bundle and in the temporary folder.
  std::vector<std::string> leftovers() const {
    // An empty result means nothing but the bundle itself was left behind in either folder.
    // directory_iterator throws if either folder is missing.
    std::vector<std::string> names;
    for (const auto& folder : {place_.temporary_folder, apps_})
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != bundle_) names.push_back(entry.path().filename().string());
    return names;
  }

  // Owns the scratch tree; the other paths all sit inside it.
  ScratchFolder scratch_;
  fs::path apps_;
  fs::path bundle_;
  fs::path executable_;
  // The temporary folder and the may_write predicate passed to replace_bundle and to the updater;
  // tests change both per case.
  shell::BundlePlace place_;
  std::string saved_path_;
};

class BundleReplacement : public ScratchBundle {
 protected:
  void SetUp() override {
    ScratchBundle::SetUp();
    // A file only the old bundle has: if it is gone after success, the new bundle replaced the old
    // one whole rather than being merged over it.
    test::write_file(bundle_ / "Contents" / "Resources" / "old-only.txt", "old");
  }
};

// The flag `true` marks the top entry as a folder. The helper's 06755 adds set-uid and set-gid
// bits, which the tests expect to be stripped to 0755.
const std::vector<PackageEntry> new_bundle_entries = {
    {"Corvane.app", "", 0755, true},
    {"Corvane.app/Contents/MacOS/launcher", "new launcher", 0755},
    {"Corvane.app/Contents/Info.plist", "<plist/>", 0644},
    {"Corvane.app/Contents/MacOS/helper", "helper", 06755},
};

// The permission bits of `path`, or -1.
int mode_of(const fs::path& path) {
  // lstat reports a symlink itself, not its target. Masking with 07777 keeps the permission and
  // special bits and drops the file type. A path that cannot be read yields -1.
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// Each case packs `entries`, runs replace_bundle, and checks that on failure the old bundle
// survives untouched, and that in every case nothing is left over and nothing lands outside the
// bundle.
TEST_F(BundleReplacement, PutsTheNewBundleInPlaceOrLeavesTheOldOne) {
  auto climbing = new_bundle_entries;
  // Relative to the apps folder, `Corvane.app/Contents/../..` climbs back to apps itself, so an
  // unchecked entry would land at apps/escaped.txt.
  climbing.push_back({"Corvane.app/Contents/../../escaped.txt", "out", 0644});
  auto with_pipe = new_bundle_entries;
  // The mode's file-type bits 010000 are a FIFO's, so this entry is a named pipe.
  with_pipe.push_back({"Corvane.app/Contents/pipe", "", 010644});
  auto with_device = new_bundle_entries;
  // The file-type bits 020000 make this a character device node.
  with_device.push_back({"Corvane.app/Contents/null", "", 020666});
  // As GNU tar writes a file that has a second name.
  auto hard_linked = new_bundle_entries;
  // A hard link whose target lies inside the bundle, which the cases expect to be accepted.
  hard_linked.push_back(
      {.path = "Corvane.app/Contents/MacOS/alias", .mode = 0755, .hard_link = "Corvane.app/Contents/MacOS/launcher"});
  auto linked_out = new_bundle_entries;
  // Relative to apps, `Corvane.app/../../escaped.txt` resolves to scratch/escaped.txt, one level
  // above apps.
  linked_out.push_back(
      {.path = "Corvane.app/Contents/MacOS/alias", .mode = 0755, .hard_link = "Corvane.app/../../escaped.txt"});
  // A pax hard link may carry data, which GNU tar, root's reader, skips:
  // it reads those bytes as further entries, here a launcher of their own.
  const std::string hidden = test::make_tar({{"Corvane.app/Contents/MacOS/launcher", "hidden launcher", 0755}}, false);
  auto linked_with_data = new_bundle_entries;
  linked_with_data.push_back({.path = "Corvane.app/Contents/MacOS/alias",
                              .content = hidden,
                              .mode = 0755,
                              .hard_link = "Corvane.app/Contents/MacOS/launcher"});
  // The expected refusal for the data-carrying hard link, which is the same whether or not pkexec
  // would be asked.
  const std::string carries_data =
      "the update package entry `Corvane.app/Contents/MacOS/alias` is not a file, folder or link";
  // `writable_parent` is what may_write answers, and `expected_error` is "" when the swap should
  // succeed.
  const struct {
    const char* name;
    std::vector<PackageEntry> entries;
    bool writable_parent;
    const char* pkexec;  // the stand-in's body; nullptr: no pkexec on PATH
    std::string expected_error;
  } cases[] = {
      {"atomic swap", new_bundle_entries, true, nullptr, ""},
      {"entry climbing out", climbing, true, nullptr,
       "the update package entry `Corvane.app/Contents/../../escaped.txt` leaves the bundle"},
      {"a pipe", with_pipe, true, nullptr, "the update package entry `Corvane.app/Contents/pipe` is not a file, folder or link"},
      {"a device node", with_device, true, nullptr,
       "the update package entry `Corvane.app/Contents/null` is not a file, folder or link"},
      {"a hard link inside the bundle", hard_linked, true, nullptr, ""},
      {"a hard link leaving the bundle", linked_out, true, nullptr,
       "the update package entry `Corvane.app/../../escaped.txt` leaves the bundle"},
      {"a hard link carrying data", linked_with_data, true, nullptr, carries_data},
      {"a hard link carrying data, before root is asked", linked_with_data, false, "exec \"$@\"", carries_data},
      {"administrator refuses", new_bundle_entries, false, "exit 126", "Failed to move the new app into place"},
      {"no administrator program", new_bundle_entries, false, nullptr, "Failed to move the new app into place"},
  };
  // Each case calls SetUp and TearDown itself, because the cases share one fixture run and each
  // needs a fresh old bundle and bin folder.
  for (const auto& [name, entries, writable_parent, pkexec, expected_error] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    // Without a body no pkexec script is written to bin, which the previous case's clean-up
    // removed.
    if (pkexec) install_stand_in_pkexec(pkexec);
    bool asked_about_parent = false;
    // Each call overwrites asked_about_parent, so after the run it tells whether the last question
    // concerned the bundle's parent.
    place_.may_write = [&](const fs::path& folder) {
      asked_about_parent = folder == bundle_.parent_path();
      return writable_parent;
    };
    // The executable path is relative to the bundle folder, and app_folder marks an application
    // folder.
    const shell::LauncherBundle bundle{bundle_, "Contents/MacOS/launcher", shell::BundleKind::app_folder};
    const auto replaced = shell::replace_bundle(bundle, bytes_of(test::make_package(entries)), place_);
    EXPECT_EQ(replaced ? "" : replaced.error().outermost(), expected_error);
    // Checked on every case: a failed swap must also remove its work folders.
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    // Both places the escaping entries could reach are checked: scratch for the hard link and apps
    // for the climbing file entry.
    EXPECT_FALSE(fs::exists(scratch_.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(scratch_.path() / "apps" / "escaped.txt"));
    if (expected_error.empty()) {
      // A successful swap must have asked whether the bundle's parent may be written, since that
      // answer chooses the route.
      EXPECT_TRUE(asked_about_parent);
      EXPECT_EQ(test::read_file(bundle_ / "Contents" / "MacOS" / "launcher"), "new launcher");
      EXPECT_EQ(test::read_file(bundle_ / "Contents" / "Info.plist"), "<plist/>");
      EXPECT_FALSE(fs::exists(bundle_ / "Contents" / "Resources" / "old-only.txt"));
      struct stat status {};
      ASSERT_EQ(::stat(bundle_.c_str(), &status), 0);
      // The package's folder mode 0755 survives onto the bundle folder.
      EXPECT_EQ(status.st_mode & 07777, 0755u);
      ASSERT_EQ(::stat((bundle_ / "Contents" / "MacOS" / "launcher").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0755u);
      // The helper was packed with mode 06755 and arrives as 0755.
      EXPECT_EQ(mode_of(bundle_ / "Contents" / "MacOS" / "helper"), 0755) << "set-uid and set-gid bits are dropped";
      // Drops the package's top folder name, so `Corvane.app/Contents/MacOS/alias` maps to
      // bundle_/Contents/MacOS/alias.
      const auto in_bundle = [this](std::string_view path) { return bundle_ / path.substr(path.find('/') + 1); };
      for (const auto& entry : entries) {
        if (entry.hard_link.empty()) continue;
        // The error_code overload makes a missing file give false instead of throwing, so one bad
        // link fails only its own expectation.
        std::error_code error;
        EXPECT_TRUE(fs::equivalent(in_bundle(entry.path), in_bundle(entry.hard_link), error)) << entry.path;
      }
    } else {
      // On failure the old launcher and the old-only file must still be there: the old bundle was
      // not touched at all.
      EXPECT_EQ(test::read_file(bundle_ / "Contents" / "MacOS" / "launcher"), "old launcher");
      EXPECT_TRUE(fs::exists(bundle_ / "Contents" / "Resources" / "old-only.txt"));
    }
    // Puts PATH back, then removes apps and bin so the next case's SetUp starts without this
    // case's bundle or pkexec.
    TearDown();
    fs::remove_all(scratch_.path() / "apps");
    fs::remove_all(scratch_.path() / "bin");
  }
}

// An ordinary user (nobody) runs the launcher, and a bundle of root's sits in
// the user's own folder. The system refuses the swap, and that is the answer:
// root working in a folder the user may change could be steered by the user.
TEST_F(BundleReplacement, AFolderTheUserMayWriteIsNeverLeftToRoot) {
  // chown to another user needs root, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the bundle and the user's folder their owners";
  fs::permissions(scratch_.path(), fs::perms(0755));
  // Handing apps to test::nobody makes the bundle's parent a folder the unprivileged user may
  // change.
  ASSERT_EQ(::chown(apps_.c_str(), test::nobody, test::nobody), 0);
  // Mode 01777 lets the unprivileged child create work folders in tmp while the sticky bit keeps
  // others' entries safe.
  fs::permissions(place_.temporary_folder, fs::perms(01777));
  const fs::path asked = place_.temporary_folder / "asked";
  // The script records that it ran before running the command, so the file's absence proves root
  // was never asked.
  install_stand_in_pkexec("echo asked > " + shell::quote_for_shell(asked.string()) + "\nexec \"$@\"");
  const std::string package = test::make_package(new_bundle_entries);
  shell::BundlePlace place = place_;
  // Uses the system's real may_write test in place of the fixture's predicate that always answers
  // true.
  place.may_write = shell::BundlePlace::system().may_write;

  // The child reports its result over this pipe, because an assertion failing in a forked child
  // would not reach the parent's test results.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // Supplementary groups and the group id are dropped before the user id, because once the user
    // id is no longer root the process may not change groups. A failure exits with 1, which the
    // parent's exit-status check catches.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(test::nobody, test::nobody, test::nobody) != 0 ||
        ::setresuid(test::nobody, test::nobody, test::nobody) != 0)
      ::_exit(1);
    const shell::LauncherBundle bundle{bundle_, "Contents/MacOS/launcher", shell::BundleKind::app_folder};
    const auto replaced = shell::replace_bundle(bundle, bytes_of(package), place);
    const std::string text = replaced ? "replaced" : replaced.error().outermost();
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string answer;
  char buffer[256];
  // Reads until end of file or an error, collecting however many pieces the child's message
  // arrives in.
  for (ssize_t length; (length = ::read(report[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(length));
  ::close(report[0]);
  int status = 0;
  // Reaps the child and requires a clean exit, so a failed switch to the unprivileged user cannot
  // pass as an empty answer.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The refusal comes from the operating system itself, with no pkexec prompt in between.
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(asked)) << "root was asked";
  EXPECT_EQ(test::read_file(executable_), "old launcher");
  EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

// Root's command reads paths through the shell and its tools, where a control
// character can make one path read as another.
TEST_F(BundleReplacement, ABundlePathHoldingAControlCharacterNeverReachesRoot) {
  // The pkexec script would run the command, so only the launcher's own refusal can keep it from
  // being asked.
  const fs::path asked = scratch_.path() / "asked";
  install_stand_in_pkexec("echo asked > " + shell::quote_for_shell(asked.string()) + "\nexec \"$@\"");
  // may_write answers false for every folder, so without the path check each case would go on to
  // pkexec.
  place_.may_write = [](const fs::path&) { return false; };
  // Each path holds one control character: a line break, a tab, an escape sequence, DEL and a
  // carriage return.
  for (const char* path : {"line\nbreak/Corvane.app", "apps/Corvane\t.app", "apps\x1b[0m/Corvane.app",
                           "apps/Corvane.app\x7f", "apps\r/Corvane.app"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(path)));
    const fs::path folder = scratch_.path() / path;
    // write_file creates the folders along the way; each path is distinct, so the cases never
    // overlap.
    test::write_file(folder / "Contents" / "MacOS" / "launcher", "old launcher");
    const shell::LauncherBundle bundle{folder, "Contents/MacOS/launcher", shell::BundleKind::app_folder};
    const auto replaced = shell::replace_bundle(bundle, bytes_of(test::make_package(new_bundle_entries)), place_);
    // The same general message is expected whatever control character is used.
    EXPECT_EQ(replaced ? "" : replaced.error().outermost(), "Failed to move the new app into place");
    EXPECT_FALSE(fs::exists(asked)) << "root was asked";
    EXPECT_EQ(test::read_file(folder / "Contents" / "MacOS" / "launcher"), "old launcher");
  }
}

// bundle_for_executable must accept only an application folder around Contents/MacOS, or a folder
// holding a marker file whose content is exactly the expected line; every other case gets the same
// refusal message.
TEST(UpdateBundle, IsTheAppFolderAroundContentsMacOsOrAFolderMarkedAsTheLaunchers) {
  ScratchFolder scratch;
  const fs::path root = scratch.path();
  const std::string marker(shell::bundle_marker_name);
  // The marker's content, with or without a final line break, is what makes a folder the
  // launcher's own.
  test::write_file(root / "marked" / marker, "corvane launcher bundle\n");
  test::write_file(root / "marked-without-line-break" / marker, "corvane launcher bundle");
  // Differs by one extra letter, so near matches are refused.
  test::write_file(root / "other-text" / marker, "corvane launcher bundles\n");
  // A folder and, below, a symlink carrying the marker's name are both refused: only a regular
  // file counts.
  fs::create_directories(root / "folder-marker" / marker);
  fs::create_directories(root / "linked-marker");
  fs::create_symlink(root / "marked" / marker, root / "linked-marker" / marker);
  fs::create_directories(root / "plain");
  // The marker sits inside Contents/MacOS, so the marked folder is MacOS itself, not the folder
  // above Contents.
  test::write_file(root / "home" / "Contents" / "MacOS" / marker, "corvane launcher bundle\n");
  const std::string none = "Failed to determine updater package extract path.";
  const struct {
    fs::path executable;
    // A folder that is left empty means the executable must be refused; `kind` is then unused.
    fs::path folder;  // empty: refused
    shell::BundleKind kind;
  } cases[] = {
      {"/Applications/Corvane.app/Contents/MacOS/corvane", "/Applications/Corvane.app", shell::BundleKind::app_folder},
      {root / "marked" / "corvane-launcher", root / "marked", shell::BundleKind::marked_folder},
      {root / "marked-without-line-break" / "corvane-launcher", root / "marked-without-line-break",
       shell::BundleKind::marked_folder},
      {root / "plain" / "corvane-launcher", {}, {}},
      {root / "other-text" / "corvane-launcher", {}, {}},
      {root / "folder-marker" / "corvane-launcher", {}, {}},
      {root / "linked-marker" / "corvane-launcher", {}, {}},
      {"/Contents/MacOS/corvane", {}, {}},
      // Only an application folder is replaced whole, never a home folder
      // that happens to hold Contents/MacOS.
      {"/home/player/Contents/MacOS/corvane", {}, {}},
      {"/Applications/.app/Contents/MacOS/corvane", {}, {}},
      {root / "home" / "Contents" / "MacOS" / "corvane-launcher", root / "home" / "Contents" / "MacOS",
       shell::BundleKind::marked_folder},
      {"corvane", {}, {}},
  };
  // A refusal must carry exactly `none`; an accepted case must give the expected folder and kind,
  // and joining the folder with the relative executable must give back the input path.
  for (const auto& [executable, folder, kind] : cases) {
    SCOPED_TRACE(executable);
    const auto bundle = shell::bundle_for_executable(executable);
    if (folder.empty()) {
      ASSERT_FALSE(bundle);
      EXPECT_EQ(bundle.error().outermost(), none);
      continue;
    }
    ASSERT_TRUE(bundle) << bundle.error().to_string();
    EXPECT_EQ(bundle->folder, folder);
    EXPECT_EQ(bundle->kind, kind);
    EXPECT_EQ(bundle->folder / bundle->executable, executable);
  }
}

// The whole road through the two commands against a feed on 127.0.0.1.
class InstallCommand : public ScratchBundle {
 protected:
  // The base is passed on to ScratchBundle, so AdministratorRoad can put the scratch folder where
  // only root may change it.
  explicit InstallCommand(const fs::path& base = fs::temp_directory_path()) : ScratchBundle(base) {}

  void SetUp() override {
    ScratchBundle::SetUp();
    // The key's files are made in SetUp, so a test skipped before InstallCommand::SetUp never
    // makes one.
    key_.emplace(scratch_.path() / "key");
    // Large enough to arrive in several pieces.
    std::string filler(3 << 20, 'x');
    // Every seventh byte is set to the low byte of index*31, so the filler is not one repeated
    // character.
    for (std::size_t index = 0; index < filler.size(); index += 7) filler[index] = static_cast<char>(index * 31);
    // The first three entries plus the filler; the set-uid helper is left out of this package.
    package_ = test::make_package({new_bundle_entries[0], new_bundle_entries[1], new_bundle_entries[2],
                                   {"Corvane.app/Contents/Resources/filler.bin", filler, 0644}});
    // The reply is built on each request from package_path_ and signature_, so changing either
    // before check() takes effect without restarting the server.
    feed_.server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(json{{"version", "0.2.0"},
                                {"platforms",
                                 {{"darwin-x86_64-app", {{"url", feed_.url(package_path_)}, {"signature", signature_}}}}}}
                               .dump(),
                           "application/json");
    });
    // Counts package downloads and keeps the Accept header of the latest one.
    feed_.server.Get("/package.tar.gz", [this](const httplib::Request& request, httplib::Response& response) {
      ++package_requests_;
      accept_ = request.get_header_value("Accept");
      response.set_content(package_, "application/octet-stream");
    });
    // Sends the package in pieces of 64 KiB (65536 bytes) with no declared length, so the download
    // cannot know its total in advance.
    feed_.server.Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
      ++package_requests_;
      response.set_chunked_content_provider("application/octet-stream",
                                            [this](std::size_t offset, httplib::DataSink& sink) {
                                              // The comma operator signals the end of the data and
                                              // then returns true, which keeps the connection
                                              // alive for the server.
                                              if (offset >= package_.size()) return sink.done(), true;
                                              return sink.write(package_.data() + offset,
                                                                std::min<std::size_t>(64 << 10, package_.size() - offset));
                                            });
    });
    // Filler of the size asked for, in chunks or with its length declared.
    feed_.server.Get(R"(/filler/(chunked|declared)/(\d+))", [](const httplib::Request& request,
                                                              httplib::Response& response) {
      const std::uint64_t size = std::stoull(request.matches[2]);
      // One shared 64 KiB piece of 'x' is sent repeatedly; it is static, so it is built once for
      // all requests.
      static const std::string piece(64 << 10, 'x');
      const auto provide = [size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) return sink.done(), true;
        // The last write is cut to what remains: for a size of 70000, the pieces are 65536 and
        // then 4464 bytes.
        return sink.write(piece.data(), std::min<std::uint64_t>(piece.size(), size - offset));
      };
      // `chunked` sends the data without a length; `declared` goes through set_content_provider
      // with `size`, so the length is announced up front.
      if (request.matches[1] == "chunked") return response.set_chunked_content_provider("application/octet-stream", provide);
      response.set_content_provider(size, "application/octet-stream",
                                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return provide(offset, sink);
                                    });
    });
    // Starts only after every route is registered.
    feed_.start();
  }

  // The feed offers these entries, signed for the version it announces.
  void offer(const std::vector<PackageEntry>& entries) {
    package_ = test::make_package(entries);
    // The trusted comment names 0.2.0, the version the feed announces, so the package passes the
    // version check.
    signature_ = key_->sign(package_, "timestamp:1\tfile:corvane.tar.gz\tversion:0.2.0");
  }

  UpdateAnswer check() {
    shell::AppConfig config;
    // Older than the feed's 0.2.0, so check() reports an update as available.
    config.version = "0.1.5";
    config.plugins = {{"updater",
                       {{"endpoints", {feed_.url("/latest.json")}},
                        {"pubkey", key_->pubkey()},
                        {"dangerousInsecureTransportProtocol", true},
                        {"requireSignedVersion", true}}}};
    // executable_ and place_ are read on each call, so tests can point them elsewhere before
    // checking.
    return check_launcher_update(updater_, config, UpdateHost{executable_, place_});
  }

  UpdateAnswer install() {
    shell::Channel events(sink_, 7);
    // Each restart request only increments restarts_, so tests can count them and the process is
    // never restarted.
    return install_launcher_update(updater_, events, [this] { ++restarts_; });
  }

  // The administrator grants the command, after `before` ran while the prompt was up.
  void grant_administrator_after(std::string_view before) {
    // `before` runs first, and `exec "$@"` then runs the command as this process's user.
    install_stand_in_pkexec(std::string(before) + "\nexec \"$@\"");
  }

  std::optional<MinisignKey> key_;
  std::string package_;
  std::string package_path_ = "/package.tar.gz";
  std::string signature_;
  std::string accept_;
  // Atomic because the server's handlers run on other threads than the test.
  std::atomic<int> package_requests_{0};
  FeedServer feed_;
  LauncherUpdater updater_;
  // Tests may swap in a fresh sink; install() builds its channel from sink_ on each call, so the
  // next install uses the new one.
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  int restarts_ = 0;
};

TEST_F(InstallCommand, DownloadsChecksReplacesAndAsksForARestart) {
  // Both routes must give the same result, the second without a declared length.
  for (const char* path : {"/package.tar.gz", "/chunked.tar.gz"}) {
    SCOPED_TRACE(path);
    test::write_file(executable_, "old launcher");
    package_path_ = path;
    // Re-signed for each route because the signature belongs to the package bytes, not to the
    // route.
    signature_ = key_->sign(package_, "timestamp:1\tfile:corvane.tar.gz\tversion:0.2.0");
    sink_ = std::make_shared<test::RecordingSink>();
    restarts_ = 0;
    ASSERT_EQ((*check())["status"], "available");
    const auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    // A successful install answers JSON null.
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(restarts_, 1);
    // A completed install clears the pending update.
    EXPECT_FALSE(updater_.pending_update);
    EXPECT_EQ(test::read_file(bundle_ / "Contents" / "MacOS" / "launcher"), "new launcher");

    const auto messages = sink_->messages();
    ASSERT_GE(messages.size(), 3u);
    // Only the plain route declares its length, so `total` is the package size there and null for
    // the chunked one.
    const json total = std::string(path) == "/package.tar.gz" ? json(package_.size()) : json();
    EXPECT_EQ(messages[0]["phase"], "downloading");
    EXPECT_GT(messages[0]["received"].get<std::uint64_t>(), 0u);
    std::uint64_t previous = 0;
    // Every message but the last two must report downloading, carry the same total, and receive
    // strictly more than the one before.
    for (std::size_t index = 0; index + 2 < messages.size(); ++index) {
      EXPECT_EQ(messages[index]["phase"], "downloading");
      EXPECT_EQ(messages[index]["total"], total);
      EXPECT_GT(messages[index]["received"].get<std::uint64_t>(), previous);
      previous = messages[index]["received"].get<std::uint64_t>();
    }
    EXPECT_LE(previous, package_.size());
    // The last two phases, installing and then restarting, come after the download.
    EXPECT_EQ(messages[messages.size() - 2], json({{"phase", "installing"}}));
    EXPECT_EQ(messages.back(), json({{"phase", "restarting"}}));
  }
  // accept_ is set only by the plain route, so this checks the header from the first pass.
  EXPECT_EQ(accept_, "application/octet-stream");
}

TEST_F(InstallCommand, AFailedInstallationKeepsTheUpdatePending) {
  // Signs the package for 0.3.0 while the feed announces 0.2.0; check() does not catch the
  // mismatch, the install does.
  signature_ = key_->sign(package_, "timestamp:1\tfile:corvane.tar.gz\tversion:0.3.0");
  ASSERT_EQ((*check())["status"], "available");
  // Two attempts show that a refused install leaves the update pending, so it can be tried again,
  // and that each attempt downloads the package anew.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
              "response may have been tampered with to force installing a different release.");
    EXPECT_TRUE(updater_.pending_update);
    EXPECT_EQ(package_requests_, attempt);
  }
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(test::read_file(bundle_ / "Contents" / "MacOS" / "launcher"), "old launcher");
  // The installing phase was reported before the version check refused the package.
  EXPECT_EQ(sink_->messages().back(), json({{"phase", "installing"}}));
}

TEST_F(InstallCommand, ADownloadRefusedByTheServerNamesItsStatus) {
  // No route serves this path, so the download gets the server's 404.
  package_path_ = "/gone.tar.gz";
  signature_ = key_->sign(package_, "version:0.2.0");
  ASSERT_EQ((*check())["status"], "available");
  const auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "`Download request failed with status: 404 Not Found`");
  // A refused request sends no downloading progress at all.
  EXPECT_TRUE(sink_->messages().empty());
}

TEST_F(InstallCommand, RefusesAPackageOverItsBoundAsItArrives) {
  const std::string over = std::to_string(update_package_limit + 1);
  signature_ = key_->sign(package_, "timestamp:1\tfile:corvane.tar.gz\tversion:0.2.0");
  // Both routes must be cut off: one by its announced length, the other while its chunks arrive.
  for (const std::string& path : {"/filler/chunked/" + over, "/filler/declared/" + over}) {
    SCOPED_TRACE(path);
    package_path_ = path;
    ASSERT_TRUE(check());
    const auto answer = install();
    ASSERT_FALSE(answer);
    // The message names the URL and the limit in bytes.
    EXPECT_EQ(answer.error(), "error sending request for url (" + feed_.url(path) +
                                  "): Maximum file size exceeded (the reply is larger than " +
                                  std::to_string(update_package_limit) + " bytes)");
    EXPECT_TRUE(updater_.pending_update);
    EXPECT_EQ(test::read_file(executable_), "old launcher");
    // An oversized download must leave nothing behind and no partial bundle.
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(InstallCommand, ReplacesOnlyAFolderThatIsTheLaunchersOwn) {
  // Installed among other programs: their folder is not the launcher's to replace.
  const fs::path shared = scratch_.path() / "usr" / "bin";
  test::write_file(shared / "corvane-launcher", "old launcher");
  test::write_file(shared / "git", "git");
  executable_ = shared / "corvane-launcher";
  // The executable sits in a shared bin folder without a marker, so check() refuses before asking
  // the feed, as the request count of zero shows.
  offer({{"bin", "", 0755, true}, {"bin/corvane-launcher", "new launcher", 0755}});
  const auto refused = check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to determine updater package extract path.");
  EXPECT_EQ(feed_.requests(), 0);
  EXPECT_FALSE(updater_.pending_update);

  // A folder marked as the launcher's own is replaced, and only that folder.
  const fs::path own = scratch_.path() / "opt" / "corvane";
  test::write_file(own / "corvane-launcher", "old launcher");
  // The marker file makes opt/corvane the launcher's own folder to replace.
  test::write_file(own / ".corvane-bundle", "corvane launcher bundle\n");
  test::write_file(scratch_.path() / "opt" / "beside.txt", "stays");
  executable_ = own / "corvane-launcher";
  // The package's top folder carries the same name as the marked folder and brings its marker
  // along.
  offer({{"corvane", "", 0755, true},
         {"corvane/corvane-launcher", "new launcher", 0755},
         {"corvane/.corvane-bundle", "corvane launcher bundle\n", 0644}});
  const auto available = check();
  ASSERT_TRUE(available) << available.error();
  EXPECT_EQ((*available)["status"], "available");
  const auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(own / "corvane-launcher"), "new launcher");
  // Files beside the replaced folder, and the shared folder from the first step, stay as they
  // were.
  EXPECT_EQ(test::read_file(scratch_.path() / "opt" / "beside.txt"), "stays");
  EXPECT_EQ(test::read_file(shared / "git"), "git");

  // Without its marker the folder could never be updated again.
  offer({{"corvane", "", 0755, true}, {"corvane/corvane-launcher", "newer launcher", 0755}});
  ASSERT_TRUE(check());
  const auto unmarked = install();
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error(), "the update package does not carry the launcher's `.corvane-bundle` marker");
  EXPECT_EQ(test::read_file(own / "corvane-launcher"), "new launcher");
  EXPECT_TRUE(fs::exists(own / ".corvane-bundle"));
}

TEST_F(InstallCommand, KeepsTheOldBundleWhenThePackageHoldsNoLauncherToStart) {
  // The bundle's top folder entry, shared by the cases below.
  const PackageEntry top{"Corvane.app", "", 0755, true};
  const struct {
    // `administrator` makes may_write answer false, so that case goes through the pkexec route.
    const char* name;
    std::vector<PackageEntry> entries;
    bool administrator;
  } cases[] = {
      {"made with a leading ./, so the bundle's folder stays",
       {{"./Corvane.app", "", 0755, true}, {"./Corvane.app/Contents/MacOS/launcher", "new launcher", 0755}},
       false},
      {"not executable", {top, {"Corvane.app/Contents/MacOS/launcher", "new launcher", 0644}}, false},
      {"a folder", {top, {"Corvane.app/Contents/MacOS/launcher", "", 0755, true}}, false},
      {"a link",
       {top, {"Corvane.app/Contents/Resources/launcher", "new launcher", 0755},
        {"Corvane.app/Contents/MacOS/launcher", "../Resources/launcher", 0120777}},
       false},
      {"missing, on the administrator road", {top, {"Corvane.app/Contents/Info.plist", "<plist/>", 0644}}, true},
  };
  // Installed once for all cases; only the last case's may_write answer leads to the script.
  grant_administrator_after("");
  for (const auto& [name, entries, administrator] : cases) {
    SCOPED_TRACE(name);
    // Returns true for every folder except in the administrator case, where it returns false.
    place_.may_write = [administrator](const fs::path&) { return !administrator; };
    offer(entries);
    ASSERT_TRUE(check());
    const auto answer = install();
    ASSERT_FALSE(answer);
    // Every case is refused with the same message: a launcher that is missing, not executable, a
    // folder or a symlink cannot be started.
    EXPECT_EQ(answer.error(), "the update package holds no executable file at `Contents/MacOS/launcher`");
    EXPECT_EQ(test::read_file(executable_), "old launcher");
    // The refusal keeps the update pending and leaves no work folders behind.
    EXPECT_TRUE(updater_.pending_update);
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
  EXPECT_EQ(restarts_, 0);
}

// The stand-in prompt runs the command as this process's user; only root can
// give files to root, so these run where the tests run as root. The scratch
// folder sits where only root may change anything, as the command demands of
// the bundle's folder, and others may look in, as anywhere on a system.
class AdministratorRoad : public InstallCommand {
 protected:
  // root_only_base gives a base folder whose ancestors only root may change.
  AdministratorRoad() : InstallCommand(test::root_only_base()) {}

  void SetUp() override {
    // Skips before InstallCommand::SetUp, so without root no key, feed or server is created.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for the administrator";
    InstallCommand::SetUp();
    // Some systems offer no such folder; the test skips there rather than fail.
    if (!test::only_root_may_change(apps_)) GTEST_SKIP() << "no folder here that only root may change";
    // Others may enter the scratch folder, so the unprivileged user can reach paths below it.
    fs::permissions(scratch_.path(), fs::perms(0755));
    // The sticky, world-writable temporary folder gives the other user a place to write without
    // touching root's files.
    fs::permissions(place_.temporary_folder, fs::perms(01777));
    // may_write answers false for every folder, so each install in these tests goes through
    // pkexec.
    place_.may_write = [](const fs::path&) { return false; };
  }

  // Every entry of the installed bundle belongs to root, only root may change
  // it, and none raises anyone's rights.
  void expect_owned_by_root_alone() const {
    // The bundle folder itself is added, because recursive_directory_iterator lists only what is
    // below it.
    std::vector<fs::path> paths{bundle_};
    for (const auto& entry : fs::recursive_directory_iterator(bundle_)) paths.push_back(entry.path());
    for (const auto& path : paths) {
      struct stat status {};
      // lstat inspects each symlink itself rather than following it out of the bundle.
      ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
      EXPECT_EQ(status.st_uid, 0u) << path;
      EXPECT_EQ(status.st_gid, 0u) << path;
      EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u) << path;
      // The write bits of a symlink are not checked, because Linux ignores a link's own permission
      // bits.
      if (!S_ISLNK(status.st_mode)) {
        EXPECT_EQ(status.st_mode & (S_IWGRP | S_IWOTH), 0u) << path;
      }
    }
  }

  // Runs root's command on `bundle` with a package of `entries` as a granted
  // prompt would, without the launcher's checks before it; true when it succeeded.
  bool run_root_command(const fs::path& bundle, const std::vector<PackageEntry>& entries) {
    // The script runs the command at once, as a granted prompt would.
    install_stand_in_pkexec("exec \"$@\"");
    const std::string package = test::make_package(entries);
    // The move carries the package's size and SHA-256 so that root can check the bytes it
    // receives, plus a work-folder path beside the bundle.
    const shell::AdministratorMove move{bundle, "Contents/MacOS/launcher", package.size(),
                                        shell::sha256_hex(bytes_of(package)),
                                        bundle.parent_path() / ".corvane-update-admin-test"};
    const auto input = shell::package_in_memory(bytes_of(package));
    // A package that cannot be loaded fails the test here instead of reaching root.
    if (!input) {
      ADD_FAILURE() << input.error().to_string();
      return false;
    }
    // "pkexec" is looked up on PATH, so the script in the scratch bin folder is the one that runs.
    return shell::run_as_administrator("pkexec", shell::administrator_script(move), *input);
  }

  // A program on PATH ahead of the system's that notes who ran it and how.
  fs::path record_calls_of(const std::string& program) {
    // The folder is not put on PATH here; a case's `before` does that, so only that case's calls
    // are recorded.
    const fs::path folder = scratch_.path() / "recording";
    const fs::path calls = scratch_.path() / (program + "-calls.txt");
    // Each call appends the caller's user id and its arguments, then runs the program from
    // /usr/bin.
    test::write_file(folder / program, "#!/bin/sh\necho \"$(id -u) $*\" >> " + shell::quote_for_shell(calls.string()) +
                                           "\nexec /usr/bin/" + program + " \"$@\"\n");
    fs::permissions(folder / program, fs::perms(0755));
    return calls;
  }
};

TEST_F(AdministratorRoad, InstallsOnlyTheSignedPackageAsRootsOwn) {
  const fs::path other_package = scratch_.path() / "other.tar.gz";
  // A different package with a set-uid launcher, to be fed in place of the signed bytes.
  test::write_file(other_package, test::make_package({{"Corvane.app", "", 0755, true},
                                                      {"Corvane.app/Contents/MacOS/launcher", "other", 04755}}));
  const fs::path pipe = scratch_.path() / "pipe";
  // An rm that always fails, used to make the clean-up after the move fail.
  test::write_file(scratch_.path() / "failing" / "rm", "#!/bin/sh\nexit 1\n");
  fs::permissions(scratch_.path() / "failing" / "rm", fs::perms::owner_all);
  const fs::path touch_calls = record_calls_of("touch");
  // Stands for a connection libcurl left open without close-on-exec.
  constexpr int ours = 50;
  // Puts an inheritable copy of stderr on descriptor 50; the second case fails if root's command
  // can see it under /proc.
  ASSERT_EQ(::dup2(STDERR_FILENO, ours), ours);
  const std::string failed = "Failed to move the new app into place";
  const struct {
    const char* name;
    // The cases' shell snippets run before the command, so they can redirect its input or change
    // its PATH.
    std::string before;  // what happens while the prompt is up
    std::string expected_error;
    bool cleaned_up;
  } cases[] = {
      {"as signed", "", "", true},
      {"none of our descriptors reach it", "[ -e /proc/$$/fd/" + std::to_string(ours) + " ] && exit 1", "", true},
      {"the bundle's time is set by root", "PATH=" + (scratch_.path() / "recording").string() + ":$PATH", "",
       true},
      // Whatever arrives in place of the package is copied no further than
      // its length, from a regular file only, and must hash to the signed bytes.
      {"another package in its place", "exec < " + other_package.string(), failed, true},
      {"endless zeros in its place", "exec < /dev/zero", failed, true},
      {"a pipe that never ends in its place", "mkfifo " + pipe.string() + " && exec 3<> " + pipe.string() + " < " +
                                                  pipe.string(),
       failed, true},
      {"the clean-up after the move fails", "PATH=" + (scratch_.path() / "failing").string() + ":$PATH", "", false},
  };
  // Offered once, because each case replaces only what the prompt does, not the package.
  offer(new_bundle_entries);
  for (const auto& [name, before, expected_error, cleaned_up] : cases) {
    SCOPED_TRACE(name);
    // Each case starts from an old bundle owned by the test, with no FIFO from the previous case,
    // so mkfifo can succeed.
    fs::remove_all(bundle_);
    test::write_file(executable_, "old launcher");
    fs::remove(pipe);
    // Writes this case's script; the check then runs again so that install has a pending update.
    grant_administrator_after(before);
    ASSERT_TRUE(check());
    const auto answer = install();
    EXPECT_EQ(answer ? "" : answer.error(), expected_error);
    auto left = leftovers();
    // A failed clean-up must leave exactly one work folder, named with the .corvane-update-
    // prefix, which the test removes itself.
    if (!cleaned_up) {
      ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
      EXPECT_TRUE(left[0].starts_with(".corvane-update-")) << left[0];
      fs::remove_all(apps_ / left[0]);
      left.clear();
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    // The bundle must be a real folder, not a link left in its place.
    EXPECT_FALSE(fs::is_symlink(bundle_));
    if (expected_error.empty()) {
      EXPECT_EQ(test::read_file(executable_), "new launcher");
      EXPECT_EQ(test::read_file(bundle_ / "Contents" / "Info.plist"), "<plist/>");
      // The helper's set-uid and set-gid bits were stripped on root's route too.
      EXPECT_EQ(mode_of(bundle_ / "Contents" / "MacOS" / "helper"), 0755);
      expect_owned_by_root_alone();
    } else {
      EXPECT_EQ(test::read_file(executable_), "old launcher");
      EXPECT_TRUE(updater_.pending_update);
    }
  }
  ::close(ours);
  // Only the recording case put the wrapper on PATH, so exactly one call is logged: root (uid 0)
  // running touch -c on the bundle.
  EXPECT_EQ(test::read_file(touch_calls), "0 -c -- " + bundle_.string() + "\n");
}

// Another user races root for everything it can reach: it replaces root's
// folders with its own and plants a set-uid package in them. Root acts only
// where nobody but root can change the bundle's folder or any above it.
TEST_F(AdministratorRoad, AnotherUserCannotSteerIt) {
  const fs::path outer = scratch_.path() / "outer";
  const fs::path linked = scratch_.path() / "linked";
  // The shell drops trailing line breaks wherever a command's output becomes a value.
  const fs::path outer_line_break = scratch_.path() / "outer\n";
  // A set-uid package the racer copies into any work folder it can reach.
  const fs::path planted = scratch_.path() / "planted.tar.gz";
  test::write_file(planted, test::make_package({{"Corvane.app", "", 0755, true},
                                                {"Corvane.app/Contents/MacOS/launcher", "planted", 04755},
                                                {"Corvane.app/Contents/MacOS/helper", "planted", 04755}}));
  const std::string failed = "Failed to move the new app into place";
  const struct {
    const char* name;
    fs::path bundle;
    // Receives the bundle's parent and loosens some folder on its path for the case.
    std::function<void(const fs::path& parent)> set_up;
    std::string expected_error;
  } cases[] = {
      {"in a folder only root may change", outer / "apps" / "Corvane.app", [](const fs::path&) {}, ""},
      {"in a folder the other user owns", outer / "apps" / "Corvane.app",
       [](const fs::path& parent) { ASSERT_EQ(::chown(parent.c_str(), test::nobody, test::nobody), 0); }, failed},
      {"in a folder its group may write", outer / "apps" / "Corvane.app",
       [](const fs::path& parent) { fs::permissions(parent, fs::perms(0775)); }, failed},
      {"below a folder anyone may write", outer / "apps" / "Corvane.app",
       [](const fs::path& parent) { fs::permissions(parent.parent_path(), fs::perms(0777)); }, failed},
      {"reached through a link", linked / "Corvane.app",
       [&](const fs::path&) { fs::create_directory_symlink(outer / "apps", linked); }, failed},
      {"below a folder of the other user's whose name ends in a line break, beside one of root's without",
       outer_line_break / "apps" / "Corvane.app",
       [&](const fs::path& parent) {
         // Builds a bundle under the line-break folder and gives that folder to test::nobody,
         // while root's `outer` beside it stays as it was.
         fs::remove_all(outer_line_break);
         test::write_file(parent / "Corvane.app" / "Contents" / "MacOS" / "launcher", "old launcher");
         ASSERT_EQ(::chown(outer_line_break.c_str(), test::nobody, test::nobody), 0);
       },
       failed},
  };
  offer(new_bundle_entries);
  for (const auto& [name, bundle, set_up, expected_error] : cases) {
    SCOPED_TRACE(name);
    // Removes the previous case's tree and link, so each case starts with a root-owned bundle
    // under outer/apps.
    fs::remove_all(outer);
    fs::remove(linked);
    test::write_file(outer / "apps" / "Corvane.app" / "Contents" / "MacOS" / "launcher", "old launcher");
    set_up(bundle.parent_path());
    // canonical resolves the link, so the loop below lists the real folder.
    const fs::path parent = fs::canonical(bundle.parent_path());
    executable_ = bundle / "Contents" / "MacOS" / "launcher";
    grant_administrator_after("");
    ASSERT_TRUE(check());
    {
      const std::string folder = shell::quote_for_shell(parent.string());
      // Until the stop file appears, the racer takes each .corvane-update-* folder it does not
      // own, moves it aside as taken-PID and puts a world-writable one in its place. It then
      // copies the planted package in and renames it over package.tar.gz. Its errors are
      // discarded, so failed attempts just loop again.
      const test::OtherUser racer(scratch_.path() / "stop",
                                  "while [ ! -e " + shell::quote_for_shell((scratch_.path() / "stop").string()) +
                                      " ]; do\n"
                                      "  for own in " + folder + "/.corvane-update-*; do\n"
                                      "    [ -d \"$own\" ] || continue\n"
                                      "    [ -O \"$own\" ] || { mv -T -- \"$own\" " + folder +
                                      "/taken-$$ && mkdir -m 777 -- \"$own\"; } 2>/dev/null\n"
                                      "    { cp -- " + shell::quote_for_shell(planted.string()) +
                                      " \"$own/.planted\" && mv -f -- \"$own/.planted\" \"$own/package.tar.gz\"; } "
                                      "2>/dev/null\n"
                                      "  done\n"
                                      "done\n");
      // Runs inside the block, so the race lasts only as long as racer lives.
      const auto answer = install();
      EXPECT_EQ(answer ? "" : answer.error(), expected_error);
    }
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(parent)) beside.push_back(entry.path().filename().string());
    // Only the bundle may remain: no work folder and no folder the racer moved aside.
    EXPECT_EQ(beside, std::vector<std::string>{"Corvane.app"});
    EXPECT_EQ(test::read_file(parent / "Corvane.app" / "Contents" / "MacOS" / "launcher"),
              expected_error.empty() ? "new launcher" : "old launcher");
    // No file under outer may carry set-uid or set-gid bits, whichever route the planted package
    // took.
    for (const auto& entry : fs::recursive_directory_iterator(outer))
      EXPECT_EQ(mode_of(entry.path()) & (S_ISUID | S_ISGID), 0) << entry.path();
  }
}

// Root's own check stands even where ours was skipped: it refuses special
// files, which would have no place in the bundle, and hard links out of it.
TEST_F(AdministratorRoad, RefusesAPackageHoldingSpecialFiles) {
  const struct {
    const char* name;
    PackageEntry entry;
  } cases[] = {
      {"a pipe", {"Corvane.app/Contents/pipe", "", 010644}},
      {"a device node", {"Corvane.app/Contents/null", "", 020666}},
      {"a hard link leaving the bundle",
       {.path = "Corvane.app/Contents/MacOS/alias", .mode = 0755, .hard_link = "Corvane.app/../../escaped.txt"}},
  };
  for (const auto& [name, entry] : cases) {
    SCOPED_TRACE(name);
    auto entries = new_bundle_entries;
    entries.push_back(entry);
    // The command fails, the old launcher stays, and nothing is left beside it.
    EXPECT_FALSE(run_root_command(bundle_, entries));
    EXPECT_EQ(test::read_file(executable_), "old launcher");
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
  }
}

// The launcher refuses such a path before asking, so root's walk up the
// folders is reached here directly: it must check the folder as named, not
// its namesake without the line break.
TEST_F(AdministratorRoad, ChecksAFolderWhoseNameEndsInALineBreak) {
  // `n\n` is owned by test::nobody, while its namesake `n` stays root's, so checking the wrong one
  // of the two would wrongly pass.
  const fs::path line_break = scratch_.path() / "n\n";
  fs::create_directories(scratch_.path() / "n");
  const fs::path bundle = line_break / "apps" / "Corvane.app";
  test::write_file(bundle / "Contents" / "MacOS" / "launcher", "old launcher");
  ASSERT_EQ(::chown(line_break.c_str(), test::nobody, test::nobody), 0);
  EXPECT_FALSE(run_root_command(bundle, new_bundle_entries));
  EXPECT_EQ(test::read_file(bundle / "Contents" / "MacOS" / "launcher"), "old launcher");
}

// Nothing of ours can be made beside a bundle in a folder only the
// administrator may write, and the temporary folder may be missing or on
// another file system: none of that keeps root from being asked.
TEST_F(AdministratorRoad, IsReachedWithoutAWorkFolderOfOurs) {
  // /dev/shm is a memory file system, a different device from the scratch folder on most systems.
  std::string pattern = "/dev/shm/corvane-test-XXXXXX";
  fs::path elsewhere;
  // If it cannot be made, `elsewhere` stays empty and the case that needs it is skipped.
  if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) elsewhere = pattern;
  const struct {
    const char* name;
    fs::path temporary_folder;
  } cases[] = {
      {"no temporary folder", {}},
      {"a temporary folder that is gone", scratch_.path() / "gone"},
      {"a temporary folder on another file system", elsewhere},
  };
  const fs::path listing = scratch_.path() / "listing.txt";
  // Lists the apps folder while the prompt is up, to prove nothing of ours was placed beside the
  // bundle before root acts.
  grant_administrator_after("ls -A " + apps_.string() + " > " + listing.string());
  offer(new_bundle_entries);
  for (const auto& [name, temporary_folder] : cases) {
    SCOPED_TRACE(name);
    // Skips the case on another file system when no such folder could be made.
    if (std::string_view(name).ends_with("file system") && elsewhere.empty()) continue;
    fs::remove_all(bundle_);
    test::write_file(executable_, "old launcher");
    fs::remove(listing);
    place_.temporary_folder = temporary_folder;
    ASSERT_TRUE(check());
    const auto answer = install();
    EXPECT_TRUE(answer) << answer.error();
    // The listing holds only the bundle: no work folder was made beside it before pkexec ran.
    EXPECT_EQ(test::read_file(listing), "Corvane.app\n");
    EXPECT_EQ(test::read_file(executable_), "new launcher");
    expect_owned_by_root_alone();
  }
  if (!elsewhere.empty()) {
    // The folder on the other file system must also be empty afterwards, with nothing left behind.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove_all(elsewhere);
  }
}

}  // namespace
}  // namespace corvane
