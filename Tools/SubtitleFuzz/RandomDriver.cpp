// A randomised driver for the subtitle fuzz check, for compilers without libFuzzer: builds inputs
// from fragments of subtitle files (arrows, times, unreadable times, labels, tags, entities, notes,
// line ends of every kind, invalid bytes) and mutates them. Usage: subtitle-fuzz-random [runs] [seed]
#include <FineTuneData/SeededRandom.hpp>
#include <ToolArguments/ToolArguments.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::vector<std::string_view> fragments = {
    "-->", " --> ", "00:00:01,000", "00:00:02.500", "01:02", "1:00:00", "nan", "inf", "-1", "+3", "1e308", "1e-400",
    "0x1p3", ":", ",", ".", ";", "12", "\n", "\n", "\n", "\r\n", "\r", " ", "\t", "   \n", "WEBVTT\n",
    "Анна: ", "Boris: ", "- ", "— ", ">>", "Анна 01:15\n", "[Анна] (01:02)", "<i>", "</i>", "<", ">", "{\\an8}", "{",
    "}", "[музыка]", "[", "]", "(смеётся)", "(", ")", "&lt;", "&gt;", "&amp;", "&nbsp;", "&#39;", "Привет", "мир",
    "северо-запад", "«", "»", "…", "ё", "\xEF\xBB\xBF", std::string_view("\0", 1), "\xff", "\xc3", "\xe2\x80", "\u2028",
    "\u00a0", "e\u0301", "|"};

std::string randomInput(FineTuneData::SeededRandom& random) {
    std::string input;
    const auto pieces = random.integer(200);
    for (std::int64_t i = 0; i < pieces; ++i) {
        input += fragments[static_cast<std::size_t>(random.integer(static_cast<std::int64_t>(fragments.size())))];
    }
    // A few byte-level mutations.
    for (auto m = random.integer(4); m > 0 && !input.empty(); --m) {
        input[static_cast<std::size_t>(random.integer(static_cast<std::int64_t>(input.size())))] =
            static_cast<char>(random.integer(256));
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: subtitle-fuzz-random [RUNS [SEED]]   (defaults: 20000, 20261109)\n", .mostPositionals = 2});
    const std::int64_t runs = arguments.positionalInteger(0, 20000, 0);
    FineTuneData::SeededRandom random(static_cast<std::uint64_t>(arguments.positionalInteger(1, 20261109, 0)));
    for (std::int64_t run = 0; run < runs; ++run) {
        const std::string input = randomInput(random);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("%lld inputs checked\n", static_cast<long long>(runs));
    return 0;
}
