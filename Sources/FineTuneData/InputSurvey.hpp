// What an input folder or clip manifest holds before a run: its recordings with their kind of
// text, length and fingerprint, and the lists, totals and problems that the start screen, the
// check-folder comparison and the run settings are drawn from. Every member is computed from
// `recordings` on each use; nothing is cached, and any thread may call them.
#pragma once

#include "FineTuneData/RunPreferences.hpp"
#include "FineTuneData/SourceRecording.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

namespace FineTuneData {

struct InputSurvey {
    // What blocks or weakens a run, in the order `problems` lists them.
    struct Problem {
        enum class Case {
            nothingReadable,    // count: recordings with a text whose audio can't be read; none usable
            tooLittleData,      // hours: usable speech under a third of an hour
            littleData,         // hours: usable speech under 5 hours
            withoutTranscript,  // count: recordings without a text
            unreadable,         // count: recordings with a text whose audio can't be read
            nothingUsable,      // no recording with a text at all
            singleRecording,    // all usable speech comes from one session
            invalidNames,       // count: recordings with a text whose name is not valid text
        };
        Case problemCase;
        std::int64_t count = 0;  // for nothingReadable, withoutTranscript, unreadable, invalidNames
        double hours = 0;        // for tooLittleData, littleData

        // True for nothingReadable, tooLittleData and nothingUsable.
        bool blocksRun() const;
        bool operator==(const Problem&) const = default;
    };

    std::vector<SourceRecording> recordings;

    bool operator==(const InputSurvey&) const = default;

    // The survey of a folder or clip manifest: ClientDataset::sources of the path. Blocks; throws
    // as that does (DatasetError::noInput for a path that is neither).
    static InputSurvey scan(const std::filesystem::path& input);

    // With a transcript, a duration and a name that is text.
    std::vector<SourceRecording> usable() const;
    // Without a transcript.
    std::vector<SourceRecording> withoutTranscript() const;
    // With a transcript and a name that is text, but no duration.
    std::vector<SourceRecording> unreadable() const;
    // With a transcript and a name that is not valid UTF-8 text (ClientDataset::nameIsText): the
    // clip builder leaves them out.
    std::vector<SourceRecording> withInvalidName() const;
    // `usable` without copies; of each set of copies the first stays.
    std::vector<SourceRecording> distinct() const;
    // Durations of `distinct`, summed in order, in hours.
    double hours() const;
    // `usable` recordings whose transcript is a long plain text.
    std::int64_t needsAlignment() const;
    // Lenient under 5 hours, else strict.
    RunPreferences::Proof suggestedProof() const;
    std::vector<Problem> problems() const;
};

// {"recordings": [...]}.
void to_json(nlohmann::json& json, const InputSurvey& survey);
void from_json(const nlohmann::json& json, InputSurvey& survey);

}  // namespace FineTuneData
