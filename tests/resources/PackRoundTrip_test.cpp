// lyx-pack create, then extract, gives back the folder's tree: every folder (empty ones too), every
// file with its bytes. What a pack cannot hold is left out, and create names each such entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "object_model/TempDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Every entry below root by its '/'-separated UTF-8 path: "dir" for a folder, else the bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  // A sorted map makes two trees compare equal with == whatever order the directory walk visits
  // them in.
  std::map<std::string, std::string> tree;
  std::error_code error;
  const fs::path base = Utf8Path(root);
  // The error_code overloads keep the walk from throwing. Any error ends the loop and leaves the
  // entries gathered so far, so a root that does not exist gives an empty map.
  for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    // The generic form uses '/' on every platform. The u8string is copied byte for byte into the
    // key, so names beyond ASCII compare as their UTF-8 bytes.
    const std::u8string relative = fs::relative(it->path(), base, error).generic_u8string();
    const std::string key(relative.begin(), relative.end());
    // Folders map to "dir" and files to "file:" plus their bytes, so an empty file ("file:") can
    // never be taken for a folder.
    if (it->is_directory(error)) {
      tree[key] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[key] = "file:" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

class PackRoundTrip : public ::testing::Test {
 protected:
  // Runs lyx-pack in the scratch folder; exit status, stderr in err.
  int Pack(const std::vector<std::string>& args, std::string& err) {
    // out.txt and err.txt land in the scratch folder beside src, not inside it, so they never show
    // up in the trees being compared.
    const int status = testenv::RunProgram(LYX_PACK_TOOL, args, m_Dir.m_Dir, "out.txt", "err.txt");
    err = m_Dir.ReadFile("err.txt");
    return status;
  }

  // The tree "src": nested and empty folders, an empty file, names beyond ASCII, a file that
  // does not compress, and an object file (whose header goes to the pack's header block).
  void MakeSource() {
    // Several of these folders end up with nothing in them, and the empty-folder checks below rely
    // on that.
    for (const char* dir : {"src/Empty", "src/Nested/Deeper/Deepest", "src/With space/Inner empty",
                            "src/\xC3\x9C" "ber/\xC3\xA9t\xC3\xA9"})
      m_Dir.MakeDir(dir);
    // The CR LF ending must come back unchanged, so any line-ending translation in create or
    // extract would break the comparison.
    m_Dir.WriteFile("src/Readme.txt", "A pack of everything.\r\n");
    m_Dir.WriteFile("src/Nested/zero.bin", "");
    m_Dir.WriteFile("src/With space/a b.txt", "spaced");
    // 70000 bytes from a linear congruential generator, taking the top byte of each state. The
    // fixed seed gives the same bytes on every run.
    std::string noise(70000, '\0');
    u32 x = 12345;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    m_Dir.WriteFile("src/\xC3\x9C" "ber/noise.bin", noise);
    const char ksx[] = "KSX\x06\x00" "BUUR\x00\x50\x00\x09" "\x00\x00\x00\x00" "\x01\x00\x00\x00" "\x00\x00\x00\x00"
                       "\x01\xDE\xCA\xFA";
    // The length is given explicitly so the embedded zero bytes are kept. sizeof ksx - 1 drops the
    // literal's terminating zero.
    m_Dir.WriteFile("src/Nested/Solid.Ksx", std::string(ksx, sizeof ksx - 1));
  }

  CTempDir m_Dir;
};

}  // namespace

TEST_F(PackRoundTrip, ExtractGivesBackTheTreeEmptyFoldersIncluded) {
  MakeSource();
  const std::map<std::string, std::string> source = Tree(m_Dir.m_Dir + "/src");
  // These guard that Tree really records empty folders, so the equality checks below cover them
  // rather than passing vacuously.
  ASSERT_EQ(source.count("Empty"), 1u);
  ASSERT_EQ(source.count("Nested/Deeper/Deepest"), 1u);
  const struct {
    const char* m_pWhat;
    std::vector<std::string> m_Options;
  } cases[] = {
      {"deflated", {}},
      {"stored", {"--store"}},
      {"keyed", {"--key", "Secret"}},
      {"keyed and stored", {"--key", "Secret", "--store"}},
  };
  // Every case packs the same source, only with different options, and each create overwrites
  // t.pak.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    // Removing out first keeps files left by the previous case from making the trees match by
    // accident.
    m_Dir.Remove("out");
    std::string err;
    std::vector<std::string> create = {"create", "t.pak", "src"};
    create.insert(create.end(), c.m_Options.begin(), c.m_Options.end());
    ASSERT_EQ(Pack(create, err), 0) << err;
    EXPECT_EQ(err, "");
    std::vector<std::string> extract = {"extract", "t.pak", "out"};
    // Only the key is passed on to extract; --store is a choice made at create time. The bound i +
    // 1 < size keeps c.m_Options[i + 1] in range.
    for (size_t i = 0; i + 1 < c.m_Options.size(); ++i)
      if (c.m_Options[i] == "--key") extract.insert(extract.end(), {"--key", c.m_Options[i + 1]});
    ASSERT_EQ(Pack(extract, err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(Tree(m_Dir.m_Dir + "/out"), source);
  }
}

TEST_F(PackRoundTrip, AnEmptyFolderGivesAnEmptyFolder) {
  m_Dir.MakeDir("src");
  std::string err;
  ASSERT_EQ(Pack({"create", "t.pak", "src"}, err), 0) << err;
  ASSERT_EQ(Pack({"extract", "t.pak", "out"}, err), 0) << err;
  // Extract must create the root folder even when the pack holds no entries.
  EXPECT_TRUE(fs::is_directory(Utf8Path(m_Dir.m_Dir + "/out")));
  EXPECT_TRUE(Tree(m_Dir.m_Dir + "/out").empty());
}

TEST_F(PackRoundTrip, CreateNamesWhatThePackCannotHold) {
#ifdef _WIN32
  GTEST_SKIP() << "links, pipes, names with ':' and names equal but for case are made on Linux only";
#else
  MakeSource();
  const std::map<std::string, std::string> kept = Tree(m_Dir.m_Dir + "/src");
  // "Case" sorts before "case" because uppercase ASCII letters come before lowercase. The later
  // name is dropped together with everything inside it, inside.txt included.
  m_Dir.MakeDir("src/Nested/Case");
  m_Dir.MakeDir("src/Nested/case");  // sorts after "Case": left out
  m_Dir.WriteFile("src/Nested/case/inside.txt", "x");
  m_Dir.MakeDir("src/Time 12:30");
  m_Dir.WriteFile("src/Why?.txt", "?");
  fs::create_symlink("Readme.txt", Utf8Path(m_Dir.m_Dir + "/src/Link.txt"));
  ASSERT_EQ(mkfifo((m_Dir.m_Dir + "/src/Pipe").c_str(), 0600), 0);
  // The expected tree is the tree taken before the unpackable entries were added, plus the one
  // case-variant folder that is kept.
  std::map<std::string, std::string> expected = kept;
  expected["Nested/Case"] = "dir";

  std::string err;
  ASSERT_EQ(Pack({"create", "t.pak", "src"}, err), 0) << err;
  // The messages come in path order: Link, Nested/case, Pipe, Time, Why. Leaving entries out still
  // gives exit status 0.
  EXPECT_EQ(err,
            "lyx-pack: leaves out src/Link.txt: a link to something that is not a folder\n"
            "lyx-pack: leaves out src/Nested/case: another name of its folder differs from it only in case\n"
            "lyx-pack: leaves out src/Pipe: not a regular file or folder\n"
            "lyx-pack: leaves out src/Time 12:30: the file tree cannot hold its name\n"
            "lyx-pack: leaves out src/Why?.txt: the file tree cannot hold its name\n");
  ASSERT_EQ(Pack({"extract", "t.pak", "out"}, err), 0) << err;
  EXPECT_EQ(Tree(m_Dir.m_Dir + "/out"), expected);
#endif
}
