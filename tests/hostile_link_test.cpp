// Links planted by another user where a run as root reads or writes: old
// returns, returns read for labels, the labels output and new returns'
// names. A link is followed only when its owner is the run's own user or
// owns what it points to, so that root never reads or writes another
// user's file on a planter's word. Also the ACL and extended attributes of
// a replaced return, which must survive the replacement like its mode.
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kPlanter = 54321;    // the user who plants links
constexpr uid_t kThirdUser = 54322;  // owns files that are neither root's nor the planter's

// Who owns a link and what it points to, and whether a run as root may
// follow it there.
struct LinkCase {
  const char* name;  // the file's name without extension
  uid_t linkOwner;
  uid_t targetOwner;
  bool followed;
};

const LinkCase kLinkCases[] = {
    {"PLANTED", kPlanter, kRoot, false},     // another user's link to root's private file
    {"THIRD", kPlanter, kThirdUser, false},  // ... to a third user's private file
    {"ROOTS", kRoot, kThirdUser, true},      // the run's own user's link
    {"OWNERS", kPlanter, kPlanter, true},    // the link's owner owns its target
};

bool endsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && strcasecmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// Whether `errors` shows `message`, a path whose last part is `name` (in any
// letter case), and `reason`, on three lines one after the other.
bool showsFailure(const std::string& errors, const std::string& message, const std::string& name,
                  const std::string& reason) {
  std::vector<std::string> lines = linesOf(errors);
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] == message && endsWithNoCase(lines[i + 1], "\\" + name) && lines[i + 2] == reason) return true;
  }
  return false;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// ---------------------------------------------------------------------------
// Access ACLs as the kernel stores them in system.posix_acl_access: a
// version, then (tag, permissions, id) entries in tag order, little-endian.

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

void putLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t getLittle(const std::string& in, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return value;
}

std::string aclValue(const std::vector<AclEntry>& entries) {
  std::string value;
  putLittle(value, POSIX_ACL_XATTR_VERSION, 4);
  for (const AclEntry& e : entries) {
    putLittle(value, e.tag, 2);
    putLittle(value, e.perm, 2);
    putLittle(value, e.id, 4);
  }
  return value;
}

// The ACL in the short form that getfacl -c would give on one line.
std::string aclText(const std::string& value) {
  if (value.size() < 4 || (value.size() - 4) % 8 != 0) {
    return "<not an ACL: " + std::to_string(value.size()) + " bytes>";
  }
  std::string text;
  for (size_t at = 4; at < value.size(); at += 8) {
    uint32_t tag = getLittle(value, at, 2), perm = getLittle(value, at + 2, 2), id = getLittle(value, at + 4, 4);
    const char* kind = tag == ACL_USER_OBJ || tag == ACL_USER ? "user"
                       : tag == ACL_GROUP_OBJ || tag == ACL_GROUP ? "group"
                       : tag == ACL_MASK                          ? "mask"
                       : tag == ACL_OTHER                         ? "other"
                                                                  : "?";
    if (!text.empty()) text += ",";
    text += std::string(kind) + ":" + (tag == ACL_USER || tag == ACL_GROUP ? std::to_string(id) : "") + ":";
    text += (perm & ACL_READ) ? 'r' : '-';
    text += (perm & ACL_WRITE) ? 'w' : '-';
    text += (perm & ACL_EXECUTE) ? 'x' : '-';
  }
  return text;
}

// The access ACL (as text) and every user.* attribute of `path`, by name.
std::map<std::string, std::string> keptAttributes(const std::string& path) {
  std::map<std::string, std::string> found;
  ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return found;
  std::string names(static_cast<size_t>(size), '\0');
  size = ::listxattr(path.c_str(), names.data(), names.size());
  if (size < 0) return found;
  names.resize(static_cast<size_t>(size));
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    std::string name = names.c_str() + at;
    bool acl = name == "system.posix_acl_access";
    if (!acl && name.rfind("user.", 0) != 0) continue;
    ssize_t length = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length < 0 || ::getxattr(path.c_str(), name.c_str(), value.data(), value.size()) != length) {
      found[name] = "<unreadable>";
      continue;
    }
    found[name] = acl ? aclText(value) : value;
  }
  return found;
}

// A small tmpfs at `path` for the life of the object: a file system with
// ACLs and user attributes, whatever /tmp is.
class ScratchMount {
 public:
  explicit ScratchMount(std::string path) : path_(std::move(path)) {
    std::error_code ignored;
    std::filesystem::create_directories(path_, ignored);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") == 0;
    if (!mounted_) error = errno;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool mounted() const { return mounted_; }
  int error = 0;

 private:
  std::string path_;
  bool mounted_ = false;
};

class HostileLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("links and files of other users need root");
  }

  std::string sample(const std::string& file) {
    std::string text = readWholeFile(sourceDirectory() + "/" + file);
    EXPECT_FALSE(text.empty()) << file << " not found";
    return text;
  }

  // A return built from `text` at `name`, owned by `owner` with `mode`.
  void writeReturn(const std::string& name, const std::string& text, mode_t mode = 0644, uid_t owner = kRoot) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    writeFile(name, std::string(bytes.begin(), bytes.end()), mode, owner);
  }

  void writeFile(const std::string& name, const std::string& bytes, mode_t mode, uid_t owner) {
    dir.write(name, bytes);
    ASSERT_EQ(::chown((dir / name).c_str(), owner, owner), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0) << std::strerror(errno);
  }

  // A link at `name` holding `target`, given to `owner` as its planter would
  // own it.
  void plantLink(const std::string& target, const std::string& name, uid_t owner) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::lchown((dir / name).c_str(), owner, owner), 0) << std::strerror(errno);
  }

  void emptyFolder(const std::string& name) {
    std::filesystem::remove_all(dir / name);
    std::filesystem::create_directories(dir / name);
  }

  ProgramRun rollfwd(const std::vector<std::string>& args, const std::string& keys = "") {
    return runProgram(buildDirectory() + "/rollfwd", args, dir.path, keys);
  }

  // A batch labels run, one label across, over `returns` in lab/ into
  // `output`, handed over to /bin/true at its end.
  ProgramRun labelsRun(const std::vector<std::string>& returns, const std::string& output) {
    std::string control = "  lab\n L0106350099000001\n  " + output + "\n";
    for (const std::string& name : returns) control += "  2" + name + "\n";
    dir.write("RF.CTL", control);
    return rollfwd({"-XRF.CTL", "-Y/bin/true"});
  }

  // Each case's return converted from ordinary files, by new name.
  std::map<std::string, std::string> plainConversions(const std::string& text) {
    for (const LinkCase& c : kLinkCases) writeReturn(std::string("plain/") + c.name + ".R92", text);
    emptyFolder("ref");
    ProgramRun run = rollfwd({"-2", "-Aplain", "-Cref"}, "x");
    EXPECT_EQ(run.status, 0) << run.errors;
    std::map<std::string, std::string> converted;
    for (const LinkCase& c : kLinkCases) {
      std::string name = std::string(c.name) + ".R93";
      converted[name] = readWholeFile(dir / ("ref/" + name));
      EXPECT_FALSE(converted[name].empty()) << name;
    }
    return converted;
  }

  TestDirectory dir;
};

TEST_F(HostileLinkTest, OldReturnIsReadThroughALinkOnlyWhenItsOwnerMayReadTheTarget) {
  const std::string smith = sample("samples/SMITH.txt");
  const auto expected = plainConversions(smith);
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    ASSERT_NO_FATAL_FAILURE(writeReturn("private/" + name + ".R92", smith, 0600, c.targetOwner));
    ASSERT_NO_FATAL_FAILURE(plantLink("../private/" + name + ".R92", "old/" + name + ".R92", c.linkOwner));
    emptyFolder("new");
    ProgramRun run = rollfwd({"-2", "-Aold", "-Cnew", "-B" + name}, "x");
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(readWholeFile(dir / ("new/" + name + ".R93")), expected.at(name + ".R93"));
    } else {
      EXPECT_EQ(run.status, 7) << run.errors;
      EXPECT_TRUE(showsFailure(run.errors, "Cannot open 1992 tax return:", name + ".R92", "Permission denied"))
          << run.errors;
      EXPECT_TRUE(std::filesystem::is_empty(dir / "new")) << "a new return was written from the link's target";
    }
  }
}

TEST_F(HostileLinkTest, ReturnForLabelsIsReadThroughALinkOnlyWhenItsOwnerMayReadTheTarget) {
  const std::string text = sample("tests/data/labels_form1.txt");
  const std::string secret = replaced(text, "12 MAIN ST", "9 SECRET LN");
  ASSERT_NE(secret, text);
  ASSERT_NO_FATAL_FAILURE(writeReturn("lab/GOOD.R93", text));
  ProgramRun alone = labelsRun({"GOOD"}, "labels.txt");
  ASSERT_EQ(alone.status, 0) << alone.errors;
  const std::string goodOnly = readWholeFile(dir / "labels.txt");
  ASSERT_NE(goodOnly.find("12 MAIN ST"), std::string::npos) << goodOnly;

  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    ASSERT_NO_FATAL_FAILURE(writeReturn("private/" + name + ".R93", secret, 0600, c.targetOwner));
    ASSERT_NO_FATAL_FAILURE(plantLink("../private/" + name + ".R93", "lab/" + name + ".R93", c.linkOwner));
    std::filesystem::remove(dir / "labels.txt");
    ProgramRun run = labelsRun({"GOOD", name}, "labels.txt");
    EXPECT_EQ(run.status, 0) << run.errors;  // the run goes on and hands over
    std::string labels = readWholeFile(dir / "labels.txt");
    if (c.followed) {
      EXPECT_NE(labels.find("9 SECRET LN"), std::string::npos) << labels;
      EXPECT_EQ(run.errors.find("Cannot"), std::string::npos) << run.errors;
    } else {
      // As for a return that cannot be opened: no label, the reason shown.
      EXPECT_EQ(labels, goodOnly) << "a label was printed from the link's target";
      EXPECT_TRUE(showsFailure(run.errors, "Cannot open tax return:", name + ".R93", "Permission denied"))
          << run.errors;
    }
  }
}

TEST_F(HostileLinkTest, LabelsOutputIsWrittenThroughALinkOnlyWhenItsOwnerMayWriteTheTarget) {
  ASSERT_NO_FATAL_FAILURE(writeReturn("lab/GOOD.R93", sample("tests/data/labels_form1.txt")));
  ProgramRun alone = labelsRun({"GOOD"}, "labels.txt");
  ASSERT_EQ(alone.status, 0) << alone.errors;
  const std::string labels = readWholeFile(dir / "labels.txt");
  ASSERT_FALSE(labels.empty());

  const std::string kept = "SOMEONE'S OWN FILE\n";
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    const std::string output = std::string(c.name) + ".TXT";
    ASSERT_NO_FATAL_FAILURE(writeFile("private/" + output, kept, 0600, c.targetOwner));
    ASSERT_NO_FATAL_FAILURE(plantLink("private/" + output, output, c.linkOwner));
    ProgramRun run = labelsRun({"GOOD"}, output);
    std::string target = readWholeFile(dir / ("private/" + output));
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(target, labels);
    } else {
      EXPECT_EQ(run.status, 3) << run.errors;
      EXPECT_NE(run.errors.find("Cannot open LABELS file\nPermission denied\n"), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find("abnormal program termination"), std::string::npos) << run.errors;
      EXPECT_EQ(target, kept) << "the link's target was written";
      EXPECT_TRUE(dir.has("RF.CTL")) << "an abnormal end keeps the control file";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / output)) << "the link itself was replaced";
  }
}

TEST_F(HostileLinkTest, LinkAtANewReturnsNameIsNeverFollowed) {
  const std::string smith = sample("samples/SMITH.txt");
  const auto expected = plainConversions(smith);
  const std::string kept = "SOMEONE'S OWN FILE\n";
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    ASSERT_NO_FATAL_FAILURE(writeReturn("old/" + name + ".R92", smith, 0640));
    ASSERT_NO_FATAL_FAILURE(writeFile("private/" + name + ".DAT", kept, 0600, c.targetOwner));
    emptyFolder("new");
    ASSERT_NO_FATAL_FAILURE(plantLink("../private/" + name + ".DAT", "new/" + name + ".R93", c.linkOwner));
    const Ownership targetBefore = ownershipOf(dir / ("private/" + name + ".DAT"));
    ProgramRun run = rollfwd({"-2", "-Aold", "-Cnew", "-B" + name}, "xY");

    EXPECT_EQ(readWholeFile(dir / ("private/" + name + ".DAT")), kept) << "the link's target was written";
    EXPECT_EQ(ownershipOf(dir / ("private/" + name + ".DAT")), targetBefore);
    // The name either still holds the link (the return refused) or holds
    // the new return in a file of its own.
    const std::string at = dir / ("new/" + name + ".R93");
    if (std::filesystem::is_symlink(at)) {
      EXPECT_EQ(run.status, 8) << run.errors;
      EXPECT_EQ(std::filesystem::read_symlink(at).string(), "../private/" + name + ".DAT");
    } else {
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_TRUE(std::filesystem::is_regular_file(at));
      EXPECT_EQ(readWholeFile(at), expected.at(name + ".R93"));
      // A fresh file of the run's own, as for a fresh return: the old
      // return's bits less the umask, never the link target's owner or bits.
      const mode_t umask = ::umask(0);
      ::umask(umask);
      EXPECT_EQ(ownershipOf(at), (Ownership{::geteuid(), ::getegid(), static_cast<mode_t>(0640 & ~umask)}));
    }
  }
}

// A replacement keeps the ACL, owner and group of the return it replaces
// where the old return it is made from has them too, and the users' own
// attributes always; a file planted at the name, open to all and with an
// ACL of its own, gives it none of that: it is root's, with the old
// return's bits.
TEST_F(HostileLinkTest, ReplacedReturnKeepsItsAclOnlyWhereTheOldReturnHasIt) {
  ScratchMount scratch(dir / "fs");
  if (!scratch.mounted()) {
    ROLLFWD_SKIP_UNLESS_CI(std::string("cannot mount a tmpfs: ") + std::strerror(scratch.error));
  }
  const uint32_t none = static_cast<uint32_t>(ACL_UNDEFINED_ID);
  // As setfacl -m u:54321:--- leaves it: the mask is the group's bits, so
  // the mode stays 0640.
  const std::string office = aclValue({{ACL_USER_OBJ, ACL_READ | ACL_WRITE, none},
                                       {ACL_USER, 0, kPlanter},
                                       {ACL_GROUP_OBJ, ACL_READ, none},
                                       {ACL_MASK, ACL_READ, none},
                                       {ACL_OTHER, 0, none}});
  // The planter's: everyone, and the third user by name, may read and write.
  const std::string planted = aclValue({{ACL_USER_OBJ, ACL_READ | ACL_WRITE, none},
                                        {ACL_USER, ACL_READ | ACL_WRITE, kThirdUser},
                                        {ACL_GROUP_OBJ, ACL_READ | ACL_WRITE, none},
                                        {ACL_MASK, ACL_READ | ACL_WRITE, none},
                                        {ACL_OTHER, ACL_READ | ACL_WRITE, none}});
  const std::string officeText = "user::rw-,user:54321:---,group::r--,mask::r--,other::---";
  const std::string stamp("\0\x01\xff", 3);  // a value that is not text
  struct Case {
    const char* name;
    uid_t oldOwner;
    mode_t oldMode;
    const std::string* oldAcl;  // null: none
    uid_t newOwner;
    mode_t newMode;
    const std::string* newAcl;
    std::map<std::string, std::string> expectedAttributes;
    Ownership expected;
  };
  const Case cases[] = {
      {"JONES", kRoot, 0600, nullptr, kPlanter, 0666, &planted,
       {{"user.office", "desk7"}, {"user.stamp", stamp}}, {kRoot, kRoot, 0600}},
      {"SMITH", kThirdUser, 0640, &office, kThirdUser, 0640, &office,
       {{"system.posix_acl_access", officeText}, {"user.office", "desk7"}, {"user.stamp", stamp}},
       {kThirdUser, kThirdUser, 0640}},
  };
  const std::string existing = "AN EXISTING 1993 RETURN";
  for (const Case& c : cases) {
    const std::string name = c.name;
    ASSERT_NO_FATAL_FAILURE(writeReturn("fs/old/" + name + ".R92", sample("samples/" + name + ".txt"), c.oldMode,
                                        c.oldOwner));
    ASSERT_NO_FATAL_FAILURE(writeFile("fs/new/" + name + ".R93", existing, c.newMode, c.newOwner));
    for (const auto& [file, acl] : {std::pair{"fs/old/" + name + ".R92", c.oldAcl},
                                    std::pair{"fs/new/" + name + ".R93", c.newAcl}}) {
      if (acl != nullptr &&
          ::setxattr((dir / file).c_str(), "system.posix_acl_access", acl->data(), acl->size(), 0) != 0) {
        ROLLFWD_SKIP_UNLESS_CI(std::string("no ACLs on tmpfs here: ") + std::strerror(errno));
      }
    }
    const std::string path = dir / ("fs/new/" + name + ".R93");
    ASSERT_EQ(::setxattr(path.c_str(), "user.office", "desk7", 5, 0), 0) << std::strerror(errno);
    ASSERT_EQ(::setxattr(path.c_str(), "user.stamp", stamp.data(), stamp.size(), 0), 0) << std::strerror(errno);
  }

  ProgramRun run = rollfwd({"-2", "-Afs/old", "-Cfs/new"}, "xYY");
  EXPECT_EQ(run.status, 0) << run.errors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("fs/new/" + std::string(c.name) + ".R93");
    EXPECT_NE(readWholeFile(path), existing) << "not replaced";
    EXPECT_EQ(keptAttributes(path), c.expectedAttributes);
    EXPECT_EQ(ownershipOf(path), c.expected);
  }
}

}  // namespace
}  // namespace rollfwd
