// ZIP archives built in the tests with libzip, including the kinds no honest archiver writes:
// names that climb out, links, devices, raw code-page names; and byte patches of the written file
// for damaged checksums and sizes.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

class TestArchive {
public:
    explicit TestArchive(std::filesystem::path path) : path_(std::move(path)) {
        int error = 0;
        archive_ = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive_ == nullptr) {
            throw std::runtime_error("cannot create the test archive");
        }
    }
    ~TestArchive() {
        if (archive_ != nullptr) {
            zip_discard(archive_);
        }
    }
    TestArchive(const TestArchive&) = delete;
    TestArchive& operator=(const TestArchive&) = delete;

    // A file entry whose name bytes are stored as given; stored unless `deflate`.
    TestArchive& file(const std::string& name, const std::string& bytes, std::optional<std::time_t> modified = {},
                      bool deflate = false) {
        buffers_.push_back(bytes);
        zip_source_t* source = zip_source_buffer(archive_, buffers_.back().data(), buffers_.back().size(), 0);
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_RAW);
        check(index >= 0);
        check(zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index),
                                       deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0);
        if (modified) {
            check(zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(index), *modified, 0) == 0);
        }
        return *this;
    }

    TestArchive& folder(const std::string& name) {
        check(zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_RAW) >= 0);
        return *this;
    }

    // A file entry whose Unix mode says it is something else (a link, a device).
    TestArchive& special(const std::string& name, const std::string& bytes, std::uint32_t mode) {
        file(name, bytes);
        const auto index = static_cast<zip_uint64_t>(zip_get_num_entries(archive_, 0) - 1);
        check(zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_UNIX, mode << 16) == 0);
        return *this;
    }

    // libzip writes no file for an archive without entries; an empty archive is then written as
    // its bare end record.
    void close() {
        if (zip_get_num_entries(archive_, 0) == 0) {
            zip_discard(archive_);
            std::ofstream(path_, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
        } else {
            check(zip_close(archive_) == 0);
        }
        archive_ = nullptr;
        buffers_.clear();
    }

private:
    static void check(bool ok) {
        if (!ok) {
            throw std::runtime_error("cannot build the test archive");
        }
    }
    std::filesystem::path path_;
    zip_t* archive_ = nullptr;
    std::deque<std::string> buffers_;  // a deque keeps the bytes where libzip was told they are
};
