// The one place that turns any error into the sentence the user reads.
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <system_error>

#include "ClientFineTune/InputArchive.hpp"
#include "ClientFineTune/ModelPackage.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "Platform/Files.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Unicode.hpp"

namespace OrvelinFineTune::Texts {
namespace {

namespace fs = std::filesystem;

// A file-system failure reduced to what the sentence needs: whether space ran out, and the file
// involved, if any.
struct FileFailure {
    bool outOfSpace = false;
    fs::path path;  // empty when the error names no file
};

// Only codes from the generic or system category are compared with errno numbers, because the same
// number means something else in another category. A full disk (ENOSPC) and an exceeded quota
// (EDQUOT) both count as out of space.
bool isOutOfSpace(const std::error_code& code) {
    const bool errnoCode = code.category() == std::generic_category() || code.category() == std::system_category();
    return errnoCode && (code.value() == ENOSPC || code.value() == EDQUOT);
}

// Failures of the file system, whichever layer raised them: the standard library's file-system
// and stream errors, the platform layer's file errors, and a bare system error of a full disk.
std::optional<FileFailure> fileFailure(const std::exception& error) {
    // The order of these checks matters. `filesystem_error` and `ios_base::failure` both derive
    // from `std::system_error`, so they are tested before the bare `system_error` case. That last
    // case claims only a full disk and otherwise yields nothing.
    if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return FileFailure{isOutOfSpace(failure->code()), failure->path1()};
    }
    if (const auto* failure = dynamic_cast<const Platform::FileError*>(&error)) {
        return FileFailure{isOutOfSpace(failure->code), failure->path};
    }
    if (dynamic_cast<const std::ios_base::failure*>(&error) != nullptr) {
        return FileFailure{};
    }
    if (const auto* failure = dynamic_cast<const std::system_error*>(&error);
        failure && isOutOfSpace(failure->code())) {
        return FileFailure{true, {}};
    }
    return std::nullopt;
}

// A full disk takes precedence over the path: it gets its own advice even when a file is named.
// The path is sanitized before it is placed in the sentence.
std::string fileSentence(const FileFailure& failure) {
    if (failure.outOfSpace) {
        return "На диске не хватает места. Освободите место и попробуйте снова.";
    }
    if (failure.path.empty()) {
        return "Не удалось прочитать или записать файл.";
    }
    return "Не удалось прочитать или записать файл: " + Platform::Unicode::sanitized(failure.path.string()) + ".";
}

// Returns nothing for a case that is not listed, so `describe` goes on to its later checks.
std::optional<std::string> datasetSentence(const FineTuneData::DatasetError& error) {
    using Case = FineTuneData::DatasetError::Case;
    switch (error.errorCase()) {
        case Case::noInput:
            return "Не найдено ни одной записи с текстом: рядом с каждым аудиофайлом должен лежать файл с тем же "
                   "именем (.txt, .srt или .vtt), или в папке должен быть текстовый файл, где текст каждой записи "
                   "стоит под именем её аудиофайла, как в «Текст.txt» из Orvelin.";
        case Case::needsTimestamps:
            return "«" + Platform::Unicode::sanitized(error.text()) +
                   "» длиннее 30 секунд, а текст к нему без разметки времени. Его можно выровнять только с "
                   "исходной моделью: проверьте папку ресурсов в настройках.";
        case Case::tooLittleData:
            return "Записей не хватает, чтобы обучить модель и проверить её: часть отходит на проверку, часть "
                   "отсеивается при нарезке. Добавьте записей и запустите снова.";
        case Case::unusableCheckFolder:
            // Zero clips means the folder gave nothing at all. Otherwise the count is shown with
            // the matching noun form; for example, 3 gives «3 фрагмента».
            if (error.clips() == 0) {
                return "В папке «Записи для проверки» не нашлось записей с текстом, или она недоступна.";
            }
            return fmt::format("Записи для проверки дали только {} {}, а нужно хотя бы 10.", error.clips(),
                               plural(error.clips(), "фрагмент", "фрагмента", "фрагментов"));
        case Case::checkRepeatsTraining:
            return "Записи для проверки повторяют обучающие: без этих записей и заметок, из которых они взяты, "
                   "обучающих не хватает. Выберите в папке для проверки другие записи.";
    }
    return std::nullopt;
}

// The regex is built once, on the first call. Any exception from building or matching counts as
// not Russian, so the text is wrapped as a technical description.
bool speaksRussian(const std::string& description) {
    try {
        static const Platform::Regex cyrillic("\\p{Cyrillic}");
        return cyrillic.contains(description);
    } catch (const std::exception&) {
        return false;
    }
}

std::string generic(std::string_view description) {
    return "Что-то пошло не так. Техническое описание: " + Platform::Unicode::sanitized(description);
}

}  // namespace

// Checks run from the most specific to the most general: dataset cases, packaging failures, unpack
// errors (whose own message is shown as it is), and file-system failures. Last comes the
// exception's text, which is shown directly when it contains Cyrillic and wrapped in the generic
// sentence otherwise.
std::string describe(const std::exception& error) {
    if (const auto* dataset = dynamic_cast<const FineTuneData::DatasetError*>(&error)) {
        if (auto sentence = datasetSentence(*dataset)) {
            return *sentence;
        }
    }
    if (dynamic_cast<const ClientFineTune::ModelPackage::PackageError*>(&error) != nullptr) {
        return "Не удалось собрать файл модели для Orvelin. Проверьте, хватает ли места на диске, и попробуйте снова.";
    }
    if (dynamic_cast<const ClientFineTune::InputArchive::UnpackError*>(&error) != nullptr) {
        return Platform::Unicode::sanitized(error.what());
    }
    if (const auto failure = fileFailure(error)) {
        return fileSentence(*failure);
    }
    const std::string description = Platform::Unicode::sanitized(error.what());
    if (speaksRussian(description)) {
        return description;
    }
    return generic(description);
}

// A null pointer and an exception that is not a `std::exception` both end in the generic sentence
// with "unknown error".
std::string describe(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& thrown) {
        return describe(thrown);
    } catch (...) {
    }
    return generic("unknown error");
}

}  // namespace OrvelinFineTune::Texts
