/*
 * Tests for writing a runtime folder into a package archive and for its helper functions. Each
 * archive is read back with the external unzip program rather than the writer's own code.
 * GeneratedRuntime builds one tiny checkpoint's template runtime once for the suite.
 * writeSmallRuntime builds a minimal runtime per test, which the checks cases then spoil one way
 * each. The remaining tests cover the writer's failures: each must leave the destination folder as
 * it was, with no partial file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "../Support/TempFolder.hpp"
#include "ClientFineTune/ModelPackage.hpp"
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/ExternalProgram.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Sha256.hpp"

using namespace ClientFineTune;
namespace fs = std::filesystem;

namespace {

// Splits on '\n' without a trailing empty element. For "a\nb\n", end goes 1 then 3, giving "a" and
// "b", and start reaches 4, the size. Text with no newline gives one element, because find's npos
// is clamped to the size. Empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Sorted, so comparisons do not depend on the order in which the directory is enumerated.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The entry's bytes as the independent unzip program extracts them.
std::string unzipped(const fs::path& package, const std::string& entry) {
    return Platform::runExternalProgram({"unzip", "-p", package.string(), entry});
}

// Only version and summary are set; every other field keeps Descriptor's defaults.
// DescriptorNeedsEveryKey relies on those defaults serializing to 11 keys with id equal to
// baseModelID plus "-tuned".
ModelPackage::Descriptor descriptor(const std::string& version) {
    ModelPackage::Descriptor d;
    d.version = version;
    d.summary = "Дообучена на 3 записях клиента.";
    return d;
}

// The three components as small folders, enough for the writer's checks.
void writeSmallRuntime(const TempFolder& folder) {
    // These three component names are the ones the writer requires. Removing any of them turns the
    // checks test's cases into an incomplete error.
    for (const char* component : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        folder.write(fs::path("runtime") / component / "model.mil", "program");
        folder.write(fs::path("runtime") / component / "weights/weight.bin", "weights");
    }
    folder.write("runtime/tokenizer.json", "{}");
}

// One tiny checkpoint's template runtime, made once for the suite.
class GeneratedRuntime : public ::testing::Test {
protected:
    // The folder is static and shared by every test of the suite, so no test may change it. The
    // three top-level extras are expected to be left out of the package, SOURCE.json being
    // replaced by the writer's own. The nested README.md and .hidden are expected to be kept.
    static void SetUpTestSuite() {
        folder_ = new TempFolder("package-runtime");
        MakeTinyCheckpoint::write(*folder_ / "checkpoint", {});
        DarrowvaneCore::TemplateRuntimeGenerator::generate({*folder_ / "checkpoint", *folder_ / "runtime", 4, {}});
        folder_->write("runtime/README.md", "template");
        folder_->write("runtime/SOURCE.json", R"({"base": "old"})");
        folder_->write("runtime/export-report.json", "[]");
        folder_->write("runtime/TextDecoder.mlmodelc/README.md", "decoder notes");
        folder_->write("runtime/.hidden", "kept");
    }
    // Deleting the TempFolder removes the shared runtime once all the suite's tests have run.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static fs::path runtime() { return *folder_ / "runtime"; }
    static TempFolder* folder_;
};

TempFolder* GeneratedRuntime::folder_ = nullptr;

}  // namespace

TEST_F(GeneratedRuntime, PackageReadsBackWithAnIndependentReader) {
    TempFolder out("package-out");
    const fs::path package = out / "Orvelin-2026-11-09-1405.orvelinmodel";
    const nlohmann::json source = {{"checkpoint", "/runs/a/checkpoint"}, {"base", {{"id", "base-1"}}}};
    // The returned list is the package's entry names in the order they were written, without
    // manifest.json.
    const auto entries = ModelPackage::write(runtime(), descriptor("2026.11.09"), source, package);

    // The expected entries are the two files the writer adds plus each regular runtime file except
    // the three top-level extras, sorted. The sort means entries must come back in byte order.
    std::vector<std::string> expected = {"SOURCE.json", "model.json"};
    for (const auto& item : fs::recursive_directory_iterator(runtime())) {
        const std::string relative = item.path().lexically_relative(runtime()).generic_string();
        if (item.is_regular_file() && relative != "README.md" && relative != "SOURCE.json" &&
            relative != "export-report.json") {
            expected.push_back(relative);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), "TextDecoder.mlmodelc/README.md") != entries.end());
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), ".hidden") != entries.end());

    // unzip -Z1 prints one name per line in archive order. manifest.json must be the last entry
    // and everything before it must match the returned list exactly.
    std::vector<std::string> listed = lines(Platform::runExternalProgram({"unzip", "-Z1", package.string()}));
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "manifest.json");
    listed.pop_back();
    EXPECT_EQ(listed, entries);
    // One line per entry in unzip's short listing, each naming the method: all must be "stor".
    const auto details = lines(Platform::runExternalProgram({"unzip", "-Zs", package.string()}));
    // The expected count is entries.size() + 1 because manifest.json is stored too.
    EXPECT_EQ(std::count_if(details.begin(), details.end(),
                            [](const std::string& line) { return line.find(" stor ") != std::string::npos; }),
              static_cast<long>(entries.size() + 1));
    // Asks unzip to test every entry's checksum; a damaged archive would surface as a throw from
    // runExternalProgram.
    EXPECT_NO_THROW(Platform::runExternalProgram({"unzip", "-tq", package.string()}));

    const std::string manifestText = unzipped(package, "manifest.json");
    const nlohmann::json manifest = Platform::Json::parse(manifestText);
    EXPECT_EQ(manifest.at("modelID"), "whisper-turbo-russian-tessaly-v2-coreml-6bit-tuned");
    EXPECT_EQ(manifest.at("schemaVersion"), 1);
    EXPECT_EQ(manifest.at("version"), "2026.11.09");
    // The manifest lists every entry except itself, in the same order. Each entry's recorded size
    // and hash are checked against the bytes unzip extracts.
    ASSERT_EQ(manifest.at("files").size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i]);
        const nlohmann::json& file = manifest.at("files")[i];
        const std::string bytes = unzipped(package, entries[i]);
        EXPECT_EQ(file.at("path"), entries[i]);
        EXPECT_EQ(file.at("sizeBytes"), bytes.size());
        EXPECT_EQ(file.at("sha256"), Platform::Sha256::hex(bytes));
    }
    // Paths in the manifest keep their slashes unescaped, unlike SOURCE.json below, where the
    // writer's JSON escapes each '/' as "\/".
    EXPECT_NE(manifestText.find("\"AudioEncoder.mlmodelc/model.mil\""), std::string::npos);

    const std::string sourceText = unzipped(package, "SOURCE.json");
    EXPECT_NE(sourceText.find(R"("\/runs\/a\/checkpoint")"), std::string::npos);
    EXPECT_EQ(Platform::Json::parse(sourceText), source);
    const std::string model = unzipped(package, "model.json");
    EXPECT_EQ(Platform::Json::parse(model).get<ModelPackage::Descriptor>(), descriptor("2026.11.09"));
    // model.json must hold its keys in this alphabetical order. A missing key gives npos, the
    // largest value, so it keeps the positions sorted only if it comes last; hence the separate
    // check on back().
    std::vector<std::size_t> keyPositions;
    for (const char* key : {"baseModelID", "format", "id", "languages", "minimumMemoryGB", "minimumOS", "name",
                            "recommended", "runtime", "summary", "version"}) {
        keyPositions.push_back(model.find("\"" + std::string(key) + "\":"));
    }
    EXPECT_TRUE(std::is_sorted(keyPositions.begin(), keyPositions.end()));
    EXPECT_EQ(keyPositions.back() == std::string::npos, false);

    // Nothing but the package is left beside it, so any temporary file has been removed or renamed
    // into place.
    EXPECT_EQ(folderNames(out.path()), std::vector<std::string>{package.filename().string()});
}

TEST_F(GeneratedRuntime, AnEarlierPackageIsReplacedInOneStep) {
    TempFolder out("package-replace");
    const fs::path package = out / "model.orvelinmodel";
    ModelPackage::write(runtime(), descriptor("1"), nlohmann::json::object(), package);
    const std::string first = Platform::Files::read(package);
    // A reader that opened the old package keeps reading the whole old file.
    Platform::FileDescriptor reader(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.isOpen());

    // What a write killed midway leaves: the partial package, or the ZIP writer's temporary file
    // named after it while the archive is being closed. Another target's partial file stays.
    Platform::Files::writeAtomically(Platform::Files::partialSibling(package), "stale");
    out.write(".model.orvelinmodel.partial.Xq3pZ1", "stale");
    out.write(".report.json.partial", "another writer's");
    ModelPackage::write(runtime(), descriptor("2"), nlohmann::json::object(), package);
    EXPECT_EQ(Platform::Json::parse(unzipped(package, "manifest.json")).at("version"), "2");
    EXPECT_EQ(folderNames(out.path()), (std::vector<std::string>{".report.json.partial", "model.orvelinmodel"}));

    // One byte larger than the old file, so a pread returning exactly first.size() shows the old
    // file neither grew nor shrank.
    std::string old(first.size() + 1, '\0');
    EXPECT_EQ(::pread(reader.get(), old.data(), old.size(), 0), static_cast<ssize_t>(first.size()));
    old.resize(first.size());
    EXPECT_EQ(old, first);
}

TEST(ModelPackage, ChecksFailBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> spoil;
        ModelPackage::PackageError::Case error;
        std::string message;  // "{runtime}" stands for the runtime folder's path
    };
    // A missing-component error names only the first component missing. With MelSpectrogram and
    // AudioEncoder both removed, only MelSpectrogram is reported. Link errors give the full path;
    // empty-file errors give the path relative to the runtime.
    const Case cases[] = {
        {"two components missing",
         [](const TempFolder& f) {
             fs::remove_all(f / "runtime/MelSpectrogram.mlmodelc");
             fs::remove_all(f / "runtime/AudioEncoder.mlmodelc");
         },
         ModelPackage::PackageError::Case::incomplete, "The model is incomplete: MelSpectrogram.mlmodelc is missing"},
        {"decoder missing", [](const TempFolder& f) { fs::remove_all(f / "runtime/TextDecoder.mlmodelc"); },
         ModelPackage::PackageError::Case::incomplete, "The model is incomplete: TextDecoder.mlmodelc is missing"},
        {"link to a file inside a component",
         [](const TempFolder& f) {
             fs::create_symlink("/etc/passwd", f / "runtime/TextDecoder.mlmodelc/weights/extra.bin");
         },
         ModelPackage::PackageError::Case::link, "Link in the model: {runtime}/TextDecoder.mlmodelc/weights/extra.bin"},
        {"link to a folder",
         [](const TempFolder& f) { fs::create_directory_symlink("/etc", f / "runtime/AudioEncoder.mlmodelc/etc"); },
         ModelPackage::PackageError::Case::link, "Link in the model: {runtime}/AudioEncoder.mlmodelc/etc"},
        {"empty file", [](const TempFolder& f) { f.write("runtime/AudioEncoder.mlmodelc/metadata.json", ""); },
         ModelPackage::PackageError::Case::emptyFile, "Empty file in the model: AudioEncoder.mlmodelc/metadata.json"},
        {"empty files report the first in package order",
         [](const TempFolder& f) {
             // In byte order "TextDecoder.mlmodelc/a.txt" sorts before "z.txt", since 'T' is below
             // 'z', so the nested file is the one reported.
             f.write("runtime/z.txt", "");
             f.write("runtime/TextDecoder.mlmodelc/a.txt", "");
         },
         ModelPackage::PackageError::Case::emptyFile, "Empty file in the model: TextDecoder.mlmodelc/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("package-checks");
        writeSmallRuntime(folder);
        // An earlier package at the destination must survive every failed check byte for byte.
        folder.write("out/model.orvelinmodel", "earlier package");
        c.spoil(folder);
        try {
            ModelPackage::write(folder / "runtime", descriptor("1"), nlohmann::json::object(),
                                folder / "out/model.orvelinmodel");
            ADD_FAILURE() << "no error";
        } catch (const ModelPackage::PackageError& error) {
            EXPECT_EQ(error.errorCase(), c.error);
            std::string expected = c.message;
            if (const auto at = expected.find("{runtime}"); at != std::string::npos) {
                // 9 is the length of "{runtime}".
                expected.replace(at, 9, (folder / "runtime").string());
            }
            EXPECT_EQ(error.what(), expected);
        }
        EXPECT_EQ(folderNames(folder / "out"), std::vector<std::string>{"model.orvelinmodel"});
        EXPECT_EQ(Platform::Files::read(folder / "out/model.orvelinmodel"), "earlier package");
    }
}

TEST(ModelPackage, ProvenanceThatCannotBeWritten) {
    TempFolder folder("package-source");
    writeSmallRuntime(folder);
    const fs::path package = folder / "out/model.orvelinmodel";
    fs::create_directories(package.parent_path());
    // Three unusable provenances: an array instead of an object, a NaN number, and a string that
    // is not valid UTF-8. Each must throw JsonError.
    for (const nlohmann::json& source : {nlohmann::json::array({1}), nlohmann::json{{"loss", std::nan("")}},
                                         nlohmann::json{{"name", std::string("\xff")}}}) {
        SCOPED_TRACE(source.type_name());
        EXPECT_THROW(ModelPackage::write(folder / "runtime", descriptor("1"), source, package), Platform::JsonError);
        // The out folder is created up front, so this checks that a rejected provenance leaves no
        // partial package behind.
        EXPECT_TRUE(fs::is_empty(package.parent_path()));
    }
}

TEST(ModelPackage, AFolderThatCannotBeWrittenLeavesNoPartialFile) {
    TempFolder folder("package-unwritable");
    writeSmallRuntime(folder);
    // A regular file stands where the destination's parent folder should be, so the package cannot
    // be created. The error must be unwritable and nothing else may appear in out.
    folder.write("out/not-a-folder", "a file where the destination's folder should be");
    try {
        ModelPackage::write(folder / "runtime", descriptor("1"), nlohmann::json::object(),
                            folder / "out/not-a-folder/model.orvelinmodel");
        ADD_FAILURE() << "no error";
    } catch (const ModelPackage::PackageError& error) {
        EXPECT_EQ(error.errorCase(), ModelPackage::PackageError::Case::unwritable);
        EXPECT_TRUE(std::string(error.what()).starts_with("Cannot write the model file: "));
    }
    EXPECT_EQ(folderNames(folder / "out"), std::vector<std::string>{"not-a-folder"});
}

TEST(ModelPackage, ListingTakesRegularFilesOnly) {
    TempFolder folder("package-listing");
    folder.write("runtime/b/.hidden", "x");
    folder.write("runtime/a.txt", "x");
    // The sorted result must place "Я.txt" after "b/.hidden" because its first UTF-8 byte is above
    // every ASCII byte. The empty folder and the FIFO are not regular files and must be left out.
    folder.write("runtime/Я.txt", "x");
    fs::create_directories(folder / "runtime/empty-folder");
    ASSERT_EQ(::mkfifo((folder / "runtime/pipe").c_str(), 0600), 0);
    // Each spelling names the same folder and must produce the same relative paths, with no "../"
    // or doubled separator leaking in.
    for (const char* spelling : {"runtime", "runtime/../runtime", "runtime/"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(ModelPackage::files(folder / spelling), (std::vector<std::string>{"a.txt", "b/.hidden", "Я.txt"}));
    }
    try {
        ModelPackage::files(folder / "absent");
        ADD_FAILURE() << "no error";
    } catch (const ModelPackage::PackageError& error) {
        EXPECT_EQ(error.errorCase(), ModelPackage::PackageError::Case::unreadable);
        // The error's value carries the folder path exactly as it was passed.
        EXPECT_EQ(error.value(), (folder / "absent").string());
    }
}

TEST(ModelPackage, HashOfAFile) {
    TempFolder folder("package-hash");
    const auto hashed = ModelPackage::hash(folder.write("abc", "abc"));
    EXPECT_EQ(hashed.size, 3);
    EXPECT_EQ(hashed.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The 2 MiB + 5 byte file must hash the same as the whole string hashed in memory.
    const std::string large((1 << 20) * 2 + 5, 'x');
    EXPECT_EQ(ModelPackage::hash(folder.write("large", large)).sha256, Platform::Sha256::hex(large));
    EXPECT_THROW(ModelPackage::hash(folder / "absent"), Platform::FileError);
    // Both an absent path and a directory must throw FileError rather than hash as empty.
    EXPECT_THROW(ModelPackage::hash(folder.path()), Platform::FileError);
}

TEST(ModelPackage, FileNameUsesTheLocalTime) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    ::setenv("TZ", "MSK-3", 1);
    ::tzset();
    std::tm utc{};
    utc.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 10 is the eleventh month, matching "11" in the expected name.
    utc.tm_mon = 10;
    utc.tm_mday = 9;
    utc.tm_hour = 11;
    utc.tm_min = 5;
    // timegm reads the fields as UTC whatever TZ is set to, so only fileName's conversion depends
    // on the local zone.
    const auto trainedAt = std::chrono::system_clock::from_time_t(::timegm(&utc));
    EXPECT_EQ(ModelPackage::fileName(trainedAt), "Orvelin-2026-11-09-1405.orvelinmodel");
    // Restores the caller's TZ, or its absence, so later tests see the original local time.
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ModelPackage, DescriptorNeedsEveryKey) {
    const nlohmann::json full = descriptor("1");
    EXPECT_EQ(full.size(), 11U);
    EXPECT_EQ(full.get<ModelPackage::Descriptor>(), descriptor("1"));
    EXPECT_EQ(full.at("id"), std::string(ModelPackage::baseModelID) + "-tuned");
    // Erasing any single one of the 11 keys must make the conversion throw JsonError.
    for (const auto& [key, value] : full.items()) {
        SCOPED_TRACE(key);
        nlohmann::json missing = full;
        missing.erase(key);
        EXPECT_THROW(missing.get<ModelPackage::Descriptor>(), Platform::JsonError);
    }
}
