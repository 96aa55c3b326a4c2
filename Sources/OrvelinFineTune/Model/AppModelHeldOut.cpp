// The separate check (held-out) folder: whether a folder can serve, and the rules behind it.
#include <algorithm>
#include <cmath>
#include <map>

#include "OrvelinFineTune/Model/AppModelState.hpp"
#include "OrvelinFineTune/Model/AppModelText.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune {

namespace {

namespace fs = std::filesystem;
using FineTuneData::InputSurvey;
using FineTuneData::SourceRecording;

// A recording counted by duration yields floor(duration / 25) clips, at least 1, and
// estimatedClips must reach fewestClips for a folder to serve.
constexpr double secondsPerClip = 25;
constexpr std::int64_t fewestClips = 10;

// Resolves links and dot components where it can and falls back to a purely lexical form when that
// fails. It then drops trailing slashes but keeps a lone "/", so "/a/b/" becomes "/a/b".
std::string comparable(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (error) {
        resolved = path.lexically_normal();
    }
    auto text = resolved.string();
    while (text.size() > 1 && text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

// True only when inner lies strictly below outer at a component boundary. "/a/bc" is not inside
// "/a/b" because the next character is 'c', while "/a/b/c" is. The ends_with test covers an outer
// of "/".
bool inside(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.starts_with(outer) &&
           (outer.ends_with('/') || inner[outer.size()] == '/');
}

// The counts of files without a transcript and of unreadable files are appended only when they are
// positive, with the noun form chosen by Texts::plural.
std::string tooFew(const InputSurvey& survey) {
    std::string text =
        "В папке для проверки слишком мало записей: нужно хотя бы 10 фрагментов (около 10 коротких заметок или 5 "
        "минут длинных записей с текстом).";
    if (const auto without = static_cast<std::int64_t>(survey.withoutTranscript().size()); without > 0) {
        text += " " + std::to_string(without) + " " + Texts::plural(without, "файл", "файла", "файлов") +
                " без текста (рядом с тем же именем или под их именем в общем текстовом файле) " +
                Texts::plural(without, "не войдёт", "не войдут", "не войдут") + " в проверку.";
    }
    if (const auto unreadable = static_cast<std::int64_t>(survey.unreadable().size()); unreadable > 0) {
        text += " " + Texts::describe(InputSurvey::Problem{InputSurvey::Problem::Case::unreadable, unreadable, 0});
    }
    return text;
}

}  // namespace

// When heldOutProblem finds nothing, the folder is taken and the error cleared. Otherwise the
// previous held-out folder is kept, and the message names both the rejected folder and the one
// still in use.
void AppModel::chooseHeldOut(const fs::path& folder) {
    checkThread();
    State& s = *state_;
    const auto problem = heldOutProblem(folder);
    if (!problem) {
        assign(s.heldOutInput, std::optional{folder}, &AppModel::heldOutInputChanged);
        assign(s.heldOutError, std::optional<std::string>{}, &AppModel::heldOutErrorChanged);
        return;
    }
    std::string message = "Папка «" + AppModelText::lastComponent(folder) + "» не подошла. " + *problem;
    if (s.heldOutInput) {
        message += " Для проверки по-прежнему используется «" + AppModelText::lastComponent(*s.heldOutInput) + "».";
    }
    assign(s.heldOutError, std::optional{std::move(message)}, &AppModel::heldOutErrorChanged);
}

// Runs its checks in order: overlap with the training folder, the survey, a recording shared with
// the training survey, then the clip estimate. It returns nullopt only when the folder passes
// every check.
std::optional<std::string> AppModel::heldOutProblem(const fs::path& folder) const {
    checkThread();
    const State& s = *state_;
    // The overlap check comes before surveying, so a folder nested in the training folder, or
    // containing it, is refused without reading it.
    if (s.input && overlaps(folder, *s.input)) {
        return "Записи для проверки не должны лежать в папке с записями для обучения (или содержать её): модель "
               "проверялась бы на том, на чём училась.";
    }
    std::optional<InputSurvey> survey;
    try {
        survey = s.services.survey(folder);
    } catch (...) {
        // A folder that cannot be surveyed is reported below like one with nothing usable in it.
    }
    // The shared-recording check runs only once the training survey exists, so choosing the check
    // folder first skips it.
    if (survey && !survey->usable().empty()) {
        if (s.survey) {
            if (const auto name = sharedRecording(*survey, *s.survey)) {
                return "Запись «" + *name +
                       "» есть и среди записей для обучения: модель проверялась бы на том, на чём училась. Уберите её "
                       "из папки для проверки.";
            }
        }
        if (estimatedClips(*survey) >= fewestClips) {
            return std::nullopt;
        }
        return tooFew(*survey);
    }
    // Reached when nothing is usable. A folder whose only readable candidates failed as audio gets
    // the format hint, while a failed survey or an empty folder falls through to the generic
    // message.
    if (survey && !survey->unreadable().empty()) {
        return "В папке для проверки ни одну запись с текстом не удалось прочитать как аудио. Видео WebM и MKV не "
               "читаются: переведите их в m4a или mp4, или скачайте звук с yt-dlp -x --audio-format m4a.";
    }
    return "В папке для проверки нет записей с текстом рядом (.txt, .srt или .vtt), или она недоступна. Проверить на "
           "ней модель нельзя.";
}

// Symmetric: two paths overlap when they are equal or when either one contains the other after
// normalization.
bool AppModel::overlaps(const fs::path& first, const fs::path& second) {
    const auto a = comparable(first);
    const auto b = comparable(second);
    return a == b || inside(a, b) || inside(b, a);
}

// Groups training recordings by fingerprint, then calls isCopy only against the group that shares
// a held-out recording's fingerprint. Recordings without a fingerprint are never compared, and the
// first held-out name found is returned.
std::optional<std::string> AppModel::sharedRecording(const InputSurvey& heldOut, const InputSurvey& training) {
    std::map<std::string, std::vector<SourceRecording>, std::less<>> byFingerprint;
    for (auto& recording : training.usable()) {
        if (recording.fingerprint) {
            byFingerprint[*recording.fingerprint].push_back(recording);
        }
    }
    for (const auto& recording : heldOut.usable()) {
        if (!recording.fingerprint) {
            continue;
        }
        const auto group = byFingerprint.find(*recording.fingerprint);
        if (group != byFingerprint.end() &&
            std::ranges::any_of(group->second, [&](const auto& other) { return recording.isCopy(other); })) {
            return recording.name;
        }
    }
    return std::nullopt;
}

// Sums over distinct recordings. A transcript of kind text or manifest counts as one clip, and any
// other kind counts by duration: 130 s gives floor(5.2) = 5, while 10 s or a missing duration
// gives 1.
std::int64_t AppModel::estimatedClips(const InputSurvey& survey) {
    std::int64_t clips = 0;
    for (const auto& recording : survey.distinct()) {
        using Transcript = SourceRecording::Transcript;
        if (recording.transcript == Transcript::text || recording.transcript == Transcript::manifest) {
            clips += 1;
        } else {
            const auto whole = static_cast<std::int64_t>(std::floor(recording.duration.value_or(0) / secondsPerClip));
            clips += std::max<std::int64_t>(1, whole);
        }
    }
    return clips;
}

}  // namespace OrvelinFineTune
