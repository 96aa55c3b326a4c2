// Speaker labels and rolled-up captions in subtitles and transcripts from other tools: what looks
// like a label ("Анна: ..." or a header line "Анна 01:15"), which speakers repeat often enough for
// their labels to be removed, and whether cues roll up line by line. Used by Subtitles::parse and
// Subtitles::cleanTranscript; pure functions that never throw.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData::Subtitles {

struct LabelCandidate {
    std::string label;  // the text before the label's colon, trimmed
    std::string rest;   // everything after that colon, usually beginning with a space
};

// The label of a line of the form "[- |— |– |>>]label: rest": at most 60 characters and 6 words,
// not counting bracketed notes and vertical bars. No value when the line has no such label.
std::optional<LabelCandidate> labelCandidate(std::string_view line);

// The key that identifies a speaker: the label without bracketed notes and times, spaced singly.
std::string speaker(std::string_view label);

// True when the trimmed line is a name followed by a time, such as "Анна 01:15" or "Анна (1:02:03)".
bool isHeaderLine(std::string_view line);

// The speaker keys whose labels repeat, when repeated labels cover at least 3 lines and at least a
// third of the non-empty lines; otherwise the empty set.
std::set<std::string> repeatedSpeakers(const std::vector<std::string>& lines);

// True when at least 3 multi-line cues follow another cue and more than half of them begin with the
// previous cue's last line: captions that roll up.
bool isRolling(const std::vector<std::vector<std::string>>& cueLines);

// The line without the label of a repeated speaker; no value when the line is a header line of a
// repeated speaker and so is dropped. Lines of other speakers and unlabelled lines stay unchanged.
std::optional<std::string> removingLabel(const std::string& line, const std::set<std::string>& repeated);

}  // namespace FineTuneData::Subtitles
