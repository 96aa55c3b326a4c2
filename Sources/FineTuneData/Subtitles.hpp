// Subtitle files and plain transcripts turned into clean, timed text: reading .srt and .vtt cues,
// cleaning transcripts into one line, and grouping cues into clip-sized spans.
//
// Texts made by the client's own app are read with fromOtherTool false (markup tags and style
// blocks removed, white space collapsed). Texts from anywhere else are read with fromOtherTool
// true, which also decodes HTML entities, removes bracketed sound notes, removes speaker labels
// that repeat through the file and undoes captions that roll up line by line.
//
// Pure functions: they keep no state, never throw on any input and may run on any thread.
// Ill-formed UTF-8 is read as U+FFFD; a leading UTF-8 byte order mark is ignored.
#pragma once

#include <FineTuneData/TimedText.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData::Subtitles {

// The cues of a whole .srt or .vtt file, sorted by start (equal starts keep their file order).
// A cue's text ends at a blank line or at a line that is a whole readable timing line (with the
// cue number right before it), so cues written without blank lines between them are kept apart;
// cue settings after the end time, after a space or a tab, are ignored. A cue whose times cannot
// be read, whose end is not after its start, whose start is negative or whose cleaned text is
// empty is left out. Every returned time is finite.
std::vector<TimedText> parse(std::string_view text, bool fromOtherTool);

// A whole plain transcript cleaned into one line, words separated by single spaces. With
// fromOtherTool, lines holding only a time (optionally after a bracketed tag) are dropped first.
std::string cleanTranscript(std::string_view text, bool fromOtherTool);

// The text cleaner that parse and cleanTranscript use, giving one line.
std::string clean(std::string_view text, bool fromOtherTool);

// Consecutive cues (in time order) merged into spans of at most maxDuration seconds, joined across
// gaps of at most maxGap seconds, each padded by up to `padding` seconds on both sides without
// reaching past the midpoint to a neighbouring span, before 0 or past audioDuration. Cues longer
// than maxDuration, overlapping repeats and spans of 0.5 s or less are dropped.
std::vector<TimedText> group(const std::vector<TimedText>& cues, double maxDuration, double maxGap, double padding,
                             double audioDuration);

}  // namespace FineTuneData::Subtitles
