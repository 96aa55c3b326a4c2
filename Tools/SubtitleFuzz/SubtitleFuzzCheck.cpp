// One fuzz input through the subtitle parser, the cleaners, cue grouping, transcript alignment and
// time carrying, checking what later code relies on: no exception, finite and non-negative times,
// spans that last longer than nothing and come in order, one-line texts of well-formed UTF-8.
// Aborts with a message on the first broken promise.
#include <FineTuneData/Scoring.hpp>
#include <FineTuneData/Subtitles.hpp>
#include <FineTuneData/TimeCarry.hpp>
#include <FineTuneData/TranscriptAligner.hpp>

#include <Platform/Unicode.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

using namespace FineTuneData;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void checkOneLine(const std::string& text) {
    require(Platform::Unicode::sanitized(text) == text, "cleaned text is well-formed UTF-8");
    require(text.find('\n') == std::string::npos, "cleaned text is one line");
}

void checkSpans(const std::vector<TimedText>& spans, double audioDuration, bool ordered) {
    double previousStart = 0;
    double previousEnd = 0;
    for (const TimedText& span : spans) {
        require(std::isfinite(span.start) && std::isfinite(span.end), "times are finite");
        require(span.start >= 0, "times are not negative");
        require(span.end > span.start, "a span lasts longer than nothing");
        require(span.start >= previousStart, "spans are sorted by start");
        if (ordered) {
            require(span.start >= previousEnd, "spans do not overlap");
            require(span.end <= audioDuration, "spans end by the audio's end");
        }
        previousStart = span.start;
        previousEnd = span.end;
        checkOneLine(span.text);
    }
}

// Timed words spread evenly over each cue.
std::vector<TimedWord> wordsOf(const std::vector<TimedText>& cues) {
    std::vector<TimedWord> words;
    for (const TimedText& cue : cues) {
        const auto pieces = Scoring::words(cue.text);
        const double step = cue.duration() / static_cast<double>(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double start = cue.start + step * static_cast<double>(i);
            words.emplace_back(pieces[i], start, start + step * 0.8);
        }
    }
    return words;
}

void run(std::string_view input) {
    for (const bool fromOtherTool : {false, true}) {
        const auto cues = Subtitles::parse(input, fromOtherTool);
        checkSpans(cues, 0, false);
        for (const TimedText& cue : cues) {
            require(!cue.text.empty(), "cues have text");
        }
        // A recording a little shorter than its subtitles, so that the clamps at its end are used.
        double lastEnd = 30.0;
        for (const TimedText& cue : cues) {
            lastEnd = std::max(lastEnd, cue.end);
        }
        const double audioDuration = lastEnd * 0.9;
        const auto spans = Subtitles::group(cues, 25, 1, 0.2, audioDuration);
        checkSpans(spans, audioDuration, true);
        for (const TimedText& span : spans) {
            require(span.duration() > 0.5, "grouped spans last more than 0.5 s");
        }

        const std::string transcript = Subtitles::cleanTranscript(input, fromOtherTool);
        checkOneLine(transcript);
        checkOneLine(Subtitles::clean(input, fromOtherTool));

        // Words timed past the recording's end may give clips that end there too; the cut clamps them.
        const auto aligned = TranscriptAligner::align(transcript, wordsOf(cues), audioDuration);
        checkSpans(aligned.clips, std::numeric_limits<double>::infinity(), true);
        require(0 <= aligned.keptWords && aligned.keptWords <= aligned.totalWords, "kept words within the total");

        if (const auto carried = TimeCarry::cues(transcript, cues, 25, 0.5, audioDuration)) {
            for (const TimedText& cue : carried->cues) {
                require(std::isfinite(cue.start) && std::isfinite(cue.end) && cue.start >= 0, "carried times");
            }
            require(0 <= carried->keptWords && carried->keptWords <= carried->totalWords, "carried kept words");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        run(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        std::abort();
    }
    return 0;
}
