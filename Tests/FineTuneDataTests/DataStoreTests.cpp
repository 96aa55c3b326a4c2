/*
 * Tests DataStore against real archives written into a per-test sandbox: its folder layout, which
 * parts are missing, space accounting, message texts, installing, refusing bad or interrupted
 * installs, identifying a chosen file by digest, and clean-up. Each test builds a store on `root`,
 * which SetUp names but does not create, so the tests also check when the store creates the
 * folder. The fixture's archive() writes an archive and returns a part carrying that file's real
 * digest and size. Most tests end by listing `root` with entryNames to show that no staging folder
 * or stray file is left behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "DataArchiveWriter.hpp"
#include "DataPartFixtures.hpp"
#include "FineTuneData/DataStore.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Sha256.hpp"

using namespace FineTuneData;
using FineTuneDataTesting::ArchiveMember;
using FineTuneDataTesting::entryNames;
using FineTuneDataTesting::writeDataArchive;
using FineTuneDataTesting::writeFile;
namespace fs = std::filesystem;

namespace {

using Kind = ArchiveMember::Kind;
// Short aliases for the ArchiveMember factories keep the member lists in the cases readable.
const auto File = ArchiveMember::file;
const auto Folder = ArchiveMember::folder;
const auto Link = ArchiveMember::link;
const auto Special = ArchiveMember::special;

class DataStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store lies one level down, so that anything an archive writes outside it is seen.
        sandbox = fs::temp_directory_path() / ("data-store-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(sandbox);
        fs::create_directories(sandbox);
        // The store root is only named here; tests that need it absent rely on nothing creating
        // it.
        root = sandbox / "Data";
    }
    void TearDown() override { fs::remove_all(sandbox); }

    // An archive in the sandbox and the part whose digest it has.
    DataManifest::Part archive(const std::string& fileName, const std::vector<ArchiveMember>& members,
                               DataManifest::Role role = DataManifest::Role::baseCheckpoint) {
        const fs::path path = sandbox / fileName;
        writeDataArchive(path, members);
        DataManifest::Part part;
        part.role = role;
        part.name = "whisper-base";
        part.file = fileName;
        // The digest and size come from the written file, so the part passes the checksum unless a
        // test changes it.
        part.sha256 = Platform::Sha256::hexOfFile(path);
        part.size = static_cast<std::int64_t>(fs::file_size(path));
        // A fixed allowance; the refusal cases override it to test the size limits.
        part.unpackedSize = 1'000'000;
        return part;
    }

    fs::path sandbox;
    fs::path root;

    // The leading "./" in one member name must still install as plain model.safetensors, which the
    // install test reads back.
    std::vector<ArchiveMember> checkpoint = {
        File("config.json", "{\"d_model\": 1280}"),
        Folder("tokenizer"),
        File("tokenizer/tokenizer.json", "{}"),
        File("./model.safetensors", std::string(70'000, 'w')),
    };
};

TEST_F(DataStoreTest, LayoutFollowsRoleDigestAndName) {
    const DataStore s(root);
    DataManifest::Part part{DataManifest::Role::baseRuntime, "runtime", "runtime.orvelindata",
                            "0123456789abcdef0123",          10,        20};
    // The folder is role, a dash and the first 12 digest characters: "0123456789abcdef0123" gives
    // "baseRuntime-0123456789ab"; a shorter digest such as "abc" is used whole.
    EXPECT_EQ(s.folder(part), root / "baseRuntime-0123456789ab");
    EXPECT_EQ(s.contents(part), root / "baseRuntime-0123456789ab" / "runtime");
    // Partial downloads sit in the hidden ".downloads" folder as the part's file name plus
    // ".part", apart from the installed folders.
    EXPECT_EQ(s.download(part), root / ".downloads" / "runtime.orvelindata.part");
    part.sha256 = "abc";
    EXPECT_EQ(s.folder(part), root / "baseRuntime-abc");

    EXPECT_FALSE(s.isInstalled(part));
    // Installed means only that the contents folder exists, whatever is inside it.
    fs::create_directories(s.contents(part));  // an empty folder counts as installed
    EXPECT_TRUE(s.isInstalled(part));
    EXPECT_FALSE(fs::exists(sandbox / "Data" / ".downloads")) << "asking touches nothing";
}

TEST_F(DataStoreTest, MissingDownloadedAndNeededSpace) {
    const DataStore s(root);
    DataManifest manifest;
    manifest.parts = {
        {DataManifest::Role::pack, "pack", "pack.orvelindata", "aaaa", 3'000'000'000, 5'000'000'000},
        {DataManifest::Role::baseCheckpoint, "ckpt", "ckpt.orvelindata", "bbbb", 1'000'000'000, 2'000'000'000},
        {DataManifest::Role::baseRuntime, "rt", "rt.orvelindata", "cccc", 100, 400},
    };
    EXPECT_EQ(s.downloaded(manifest), 0);
    // Installing the runtime leaves pack and checkpoint missing, in manifest order.
    fs::create_directories(s.contents(manifest.parts[2]));
    ASSERT_EQ(s.missing(manifest).size(), 2u);
    EXPECT_EQ(s.missing(manifest)[0], manifest.parts[0]);

    // Sparse partial files: half a gigabyte of the pack, and a runtime file larger than its part,
    // which does not count because the runtime is installed.
    fs::create_directories(s.downloads());
    writeFile(s.download(manifest.parts[0]), "");
    // resize_file makes a 500 MB sparse file, so the size is tested without writing that much
    // data.
    fs::resize_file(s.download(manifest.parts[0]), 500'000'000);
    writeFile(s.download(manifest.parts[2]), std::string(1000, 'r'));
    // The runtime's 1000-byte partial file exceeds its 100-byte part yet adds nothing, because
    // that part is installed.
    EXPECT_EQ(s.downloaded(manifest), 500'000'000);
    // The expected space drops by exactly the half gigabyte already downloaded; the next step
    // shows the same one-for-one relation.
    EXPECT_EQ(s.neededSpace(manifest), 9'500'000'000);

    // A partial file larger than its part counts as the part's size.
    writeFile(s.download(manifest.parts[1]), "");
    fs::resize_file(s.download(manifest.parts[1]), 4'000'000'000);
    // The 4 GB partial file counts as its 1 GB part size, so downloaded becomes 0.5 + 1.0 = 1.5 GB
    // and the need falls from 9.5 to 8.5 GB.
    EXPECT_EQ(s.downloaded(manifest), 1'500'000'000);
    EXPECT_EQ(s.neededSpace(manifest), 8'500'000'000);

    for (const auto& part : manifest.parts) {
        fs::create_directories(s.contents(part));
    }
    EXPECT_TRUE(s.missing(manifest).empty());
    // Once every part is installed, the partial files left on disk no longer count toward either
    // figure.
    EXPECT_EQ(s.downloaded(manifest), 0);
    EXPECT_EQ(s.neededSpace(manifest), 0);
}

TEST_F(DataStoreTest, FreeSpaceCreatesTheRoot) {
    const DataStore s(root / "a" / "b");
    // freeSpace returns an optional; the test requires a value and expects the nested root to have
    // been created to measure it.
    const auto free = s.freeSpace();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
}

TEST(DataStoreText, GigabytesUseADecimalComma) {
    // One decimal place with a comma: 1,234,000,000 bytes gives "1,2"; 9,950,000,001 rounds up to
    // "10,0"; 49,999,999 is just under 0.05 GB and gives "0,0".
    const std::pair<std::int64_t, const char*> cases[] = {
        {2'500'000'000, "2,5 ГБ"},  {0, "0,0 ГБ"},          {1'234'000'000, "1,2 ГБ"},
        {9'950'000'001, "10,0 ГБ"}, {49'999'999, "0,0 ГБ"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(DataStore::gigabytes(bytes), text);
    }
}

TEST(DataStoreText, ProblemMessages) {
    using Problem = DataStore::Problem;
    const std::pair<Problem, const char*> cases[] = {
        {Problem::checksum("исходная модель"),
         "Файл «исходная модель» загрузился с ошибкой (контрольная сумма не совпала). Загрузите его ещё раз."},
        {Problem::unknownFile("x.zip"), "Файл «x.zip» — не данные для этой версии приложения."},
        {Problem::unpack("pack.orvelindata"), "Не удалось распаковать «pack.orvelindata»."},
        {Problem::noSpace(9'500'000'000, 2'000'000'000), "Не хватает места на диске: нужно 9,5 ГБ, свободно 2,0 ГБ."},
    };
    for (const auto& [problem, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(problem.what(), text);
    }
    // Equality ignores the optional reason text of an unpack problem but still tells different
    // kinds apart for the same file name.
    EXPECT_EQ(Problem::unpack("a", "one reason"), Problem::unpack("a", "another"));
    EXPECT_FALSE(Problem::checksum("a") == Problem::unpack("a"));
}

TEST_F(DataStoreTest, InstallsAVerifiedArchiveAndReplacesAnEarlierCopyWhole) {
    const DataStore s(root);
    const DataManifest::Part first = archive("ckpt.orvelindata", checkpoint);
    s.install(sandbox / "ckpt.orvelindata", first, false);

    EXPECT_TRUE(s.isInstalled(first));
    EXPECT_EQ(Platform::Files::read(s.contents(first) / "model.safetensors"), std::string(70'000, 'w'));
    EXPECT_EQ(Platform::Files::read(s.contents(first) / "tokenizer" / "tokenizer.json"), "{}");
    // After a successful install the root holds only the part's folder: no staging folder and no
    // ".downloads".
    EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(first).filename().string()});
    EXPECT_TRUE(fs::exists(sandbox / "ckpt.orvelindata")) << "the archive stays where it is";

    // An earlier copy in the folder of a part: installing the part replaces the folder as a whole.
    const DataManifest::Part second = archive("ckpt2.orvelindata", {File("only.txt", "new")});
    // Moving the first install into the second part's folder simulates an older copy in that
    // place; the new install must replace it rather than merge into it.
    fs::rename(s.folder(first), s.folder(second));
    s.install(sandbox / "ckpt2.orvelindata", second, false);
    EXPECT_EQ(entryNames(s.contents(second)), std::vector<std::string>{"only.txt"});
    EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(second).filename().string()});
}

TEST_F(DataStoreTest, WrongChecksumInstallsNothing) {
    const DataStore s(root);
    DataManifest::Part part = archive("ckpt.orvelindata", checkpoint);
    const std::string real = part.sha256;
    // Any digest other than the file's own makes the check fail.
    part.sha256 = std::string(64, '0');
    // The test expects the checksum problem whichever way the flag is set, and nothing left under
    // the root either way.
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "said to be checked already" : "checked here");
        try {
            s.install(sandbox / "ckpt.orvelindata", part, checked);
            ADD_FAILURE() << "installed";
        } catch (const DataStore::Problem& problem) {
            EXPECT_EQ(problem, DataStore::Problem::checksum("ckpt.orvelindata"));
        }
        EXPECT_FALSE(s.isInstalled(part));
        EXPECT_TRUE(entryNames(root).empty()) << "no part folder and no staging folder";
    }
    // An uppercase digest of the right file does not match either.
    part.sha256 = real;
    // Digest comparison is case-sensitive: the right digest in uppercase hex is rejected like a
    // wrong one.
    std::transform(part.sha256.begin(), part.sha256.end(), part.sha256.begin(), ::toupper);
    EXPECT_THROW(s.install(sandbox / "ckpt.orvelindata", part, false), DataStore::Problem);
}

TEST_F(DataStoreTest, HostileArchivesAreRefusedWithNothingWrittenOutside) {
    const DataStore s(root);
    const DataManifest::Part good = archive("good.orvelindata", checkpoint);
    s.install(sandbox / "good.orvelindata", good, false);
    const auto installedBefore = entryNames(s.contents(good));

    struct Case {
        const char* name;
        const char* reason;  // what the refusal says
        std::vector<ArchiveMember> members;
        // Per-case allowance; the size cases lower it so that their members exceed it.
        std::int64_t unpackedSize = 1'000'000;
    };
    const std::string escaped = "escaped.txt";
    const Case cases[] = {
        {"a parent path", "outside the target", {File("config.json", "{}"), File("../../../" + escaped, "x")}},
        {"a parent path inside", "outside the target", {File("a/../../../../" + escaped, "x")}},
        {"an absolute path", "outside the target", {File((sandbox / escaped).string(), "x")}},
        {"a symbolic link",
         "is a symbolic link",
         {Link("link", Kind::symlink, sandbox.string()), File("link/" + escaped, "x")}},
        {"a hard link", "is a hard link", {File("config.json", "{}"), Link("hard", Kind::hardlink, "/etc/passwd")}},
        {"a device", "is a character device", {Special("null", Kind::characterDevice)}},
        {"a named pipe", "is a named pipe", {Special("pipe", Kind::fifo)}},
        {"an oversized member", "\"big.bin\" is larger", {File("big.bin", std::string(3 << 20, '\0'))}, 1000},
        {"many members over the size in total",
         "\"b.bin\" is larger",
         {File("a.bin", std::string(700'000, 'a')), File("b.bin", std::string(700'000, 'b'))},
         100'000},
        {"nothing inside", "holds nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pack role gives this part a folder name different from the installed checkpoint, so
        // any leftover under the root would show in the listing below.
        DataManifest::Part part = archive("hostile.orvelindata", c.members, DataManifest::Role::pack);
        part.unpackedSize = c.unpackedSize;
        const std::string hostileSha = part.sha256;
        try {
            s.install(sandbox / "hostile.orvelindata", part, false);
            ADD_FAILURE() << "installed";
        } catch (const DataStore::Problem& problem) {
            EXPECT_EQ(problem.which, DataStore::Problem::Case::unpack);
            EXPECT_NE(problem.detail.find(c.reason), std::string::npos) << problem.detail;
            EXPECT_EQ(problem.fileName, "hostile.orvelindata");
        }
        EXPECT_FALSE(s.isInstalled(part));
        EXPECT_FALSE(fs::exists(sandbox / escaped));
        EXPECT_FALSE(fs::exists(root / escaped));
        EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(good).filename().string()});
        EXPECT_EQ(entryNames(s.contents(good)), installedBefore);
        // The same archive in place of the installed part leaves that part as it was.
        part.role = good.role;
        part.sha256 = hostileSha;
        fs::rename(s.folder(good), s.folder(part));
        EXPECT_THROW(s.install(sandbox / "hostile.orvelindata", part, true), DataStore::Problem);
        EXPECT_EQ(entryNames(s.contents(part)), installedBefore);
        fs::rename(s.folder(part), s.folder(good));
    }
    const fs::path notAnArchive = sandbox / "noise.orvelindata";
    // Bytes with a matching digest but no archive structure pass the checksum and must fail at
    // unpacking, again leaving only the good folder.
    writeFile(notAnArchive, std::string(5000, '\x7f'));
    DataManifest::Part noise = good;
    noise.sha256 = Platform::Sha256::hexOfFile(notAnArchive);
    EXPECT_THROW(s.install(notAnArchive, noise, false), DataStore::Problem);
    EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(good).filename().string()});
}

TEST_F(DataStoreTest, ArchivesOfMoreMembersThanTheLimitAreRefused) {
    const DataStore s(root);
    // Empty members cost no content bytes; only their number bounds them. One name over and over
    // keeps the fixture quick; the count is what matters.
    std::vector<ArchiveMember> members(100'000, File("empty.txt", ""));
    const DataManifest::Part atLimit = archive("at-limit.orvelindata", members);
    s.install(sandbox / "at-limit.orvelindata", atLimit, false);
    EXPECT_TRUE(s.isInstalled(atLimit));

    // One member more than the 100,000 installed above crosses the limit; the refusal detail must
    // quote the limit.
    members.push_back(Folder("one-more"));
    // The pack role keeps this part's folder apart from the at-limit part, so the root listing
    // shows that nothing new was created.
    const DataManifest::Part overLimit = archive("over-limit.orvelindata", members, DataManifest::Role::pack);
    try {
        s.install(sandbox / "over-limit.orvelindata", overLimit, false);
        ADD_FAILURE() << "installed";
    } catch (const DataStore::Problem& problem) {
        EXPECT_EQ(problem, DataStore::Problem::unpack("over-limit.orvelindata"));
        EXPECT_NE(problem.detail.find("100000"), std::string::npos) << problem.detail;
    }
    EXPECT_FALSE(s.isInstalled(overLimit));
    EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(atLimit).filename().string()});
}

TEST_F(DataStoreTest, InterruptedInstallKeepsThePreviousData) {
    const DataStore s(root);
    const DataManifest::Part part = archive("ckpt.orvelindata", checkpoint);
    s.install(sandbox / "ckpt.orvelindata", part, false);
    const auto before = entryNames(s.contents(part));

    std::stop_source stop;
    // Stop is requested before the call, so both install paths and the digest function must throw
    // CancellationError without touching the installed part.
    stop.request_stop();
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked);
        EXPECT_THROW(s.install(sandbox / "ckpt.orvelindata", part, checked, stop.get_token()),
                     Platform::CancellationError);
        EXPECT_EQ(entryNames(s.contents(part)), before);
        EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(part).filename().string()});
    }
    EXPECT_THROW(DataStore::sha256(sandbox / "ckpt.orvelindata", stop.get_token()), Platform::CancellationError);

    // A crash between unpacking and the swap leaves only a staging folder, which start-up clears.
    fs::create_directories(root / ".unpack-0B5E6C1A-0000-4000-8000-000000000000" / "whisper-base");
    writeFile(root / ".unpack-leftover-file", "x");
    s.removeLeftovers();
    EXPECT_EQ(entryNames(root), std::vector<std::string>{s.folder(part).filename().string()});
    EXPECT_EQ(entryNames(s.contents(part)), before);
}

TEST_F(DataStoreTest, IdentifiesAChosenFileByItsDigest) {
    const DataStore s(root);
    const fs::path file = sandbox / "download (1).orvelindata";
    writeFile(file, "archive bytes");
    const std::string digest = Platform::Sha256::hex("archive bytes");
    // The static sha256 hashes file contents, so it equals the digest of the same string in
    // memory.
    EXPECT_EQ(DataStore::sha256(file), digest);

    DataManifest manifest;
    manifest.parts = {
        {DataManifest::Role::pack, "pack", "pack.orvelindata", "other", 1, 1},
        {DataManifest::Role::baseCheckpoint, "first", "a.orvelindata", digest, 13, 1},
        {DataManifest::Role::baseRuntime, "second", "b.orvelindata", digest, 13, 1},
    };
    // Two parts share the digest; the first in manifest order is returned.
    EXPECT_EQ(s.part(file, manifest).name, "first");

    manifest.parts.erase(manifest.parts.begin() + 1, manifest.parts.end());
    try {
        s.part(file, manifest);
        ADD_FAILURE() << "identified";
    } catch (const DataStore::Problem& problem) {
        // The problem names the chosen file, not any name from the manifest.
        EXPECT_EQ(problem, DataStore::Problem::unknownFile("download (1).orvelindata"));
    }
    // A missing file surfaces as FileError, not as an unknown-file Problem.
    EXPECT_THROW(s.part(sandbox / "absent", manifest), Platform::FileError);
}

TEST_F(DataStoreTest, CleanUpRemovesOnlyWhatTheStoreMade) {
    const DataStore s(root);
    DataManifest manifest;
    manifest.parts = {
        {DataManifest::Role::pack, "pack", "pack.orvelindata", "aaaaaaaaaaaaaaaa", 10, 10},
        {DataManifest::Role::baseRuntime, "rt", "rt.orvelindata", "bbbbbbbbbbbbbbbb", 10, 10},
    };
    // With no root yet there is nothing to inspect and the answer is false.
    EXPECT_FALSE(s.hasOlderData(manifest)) << "no root yet";
    fs::create_directories(s.contents(manifest.parts[0]));
    writeFile(s.download(manifest.parts[0]), "kept even though installed");
    writeFile(s.download(manifest.parts[1]), "resumable");
    writeFile(s.downloads() / "old.orvelindata.part", "unlisted");
    writeFile(s.downloads() / "notes.txt", "a user's file");
    fs::create_directories(root / ".unpack-1B5E6C1A-0000-4000-8000-000000000000" / "pack");
    fs::create_directories(root / ".cache");
    writeFile(root / "README.txt", "a user's file");
    fs::create_directories(root / "pack-photos");
    // Hidden entries and names the store did not produce, such as README.txt and pack-photos, do
    // not count as older data.
    EXPECT_FALSE(s.hasOlderData(manifest)) << "hidden entries and foreign files are no older data";

    fs::create_directories(root / "pack-0123456789ab" / "pack");
    fs::create_directories(root / "baseCheckpoint-AB12");
    // Part folders for digests that are not in the manifest count as older data.
    EXPECT_TRUE(s.hasOlderData(manifest));

    s.removeUnused(manifest);
    EXPECT_FALSE(s.hasOlderData(manifest));
    // Only the stale part folders and the staging folder go; the hidden cache, the user's files
    // and the current part remain.
    EXPECT_EQ(entryNames(root),
              (std::vector<std::string>{".cache", ".downloads", "README.txt", "pack-aaaaaaaaaaaa", "pack-photos"}));
    // In ".downloads", the partial file of an unlisted part is removed, while those of listed
    // parts stay even when the part is installed, and so does a file without the ".part" suffix.
    EXPECT_EQ(entryNames(s.downloads()),
              (std::vector<std::string>{"notes.txt", "pack.orvelindata.part", "rt.orvelindata.part"}));

    const DataStore absent(sandbox / "nothing-here");
    absent.removeUnused(manifest);
    absent.removeLeftovers();
    // Clean-up on a store whose root does not exist must not create it.
    EXPECT_FALSE(fs::exists(sandbox / "nothing-here"));
}

}  // namespace
