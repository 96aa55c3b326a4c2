// Scores hypothesis texts against a reference the way evaluation does, and prints one JSON line
// per hypothesis, then the pooled word error rate.
//   score-texts REFERENCE HYPOTHESIS [HYPOTHESIS...]
#include "FineTuneData/ScoredClip.hpp"
#include "FineTuneData/Scoring.hpp"
#include "Platform/Json.hpp"
#include "Platform/Numbers.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(argc, argv,
                                             {.usage = "usage: score-texts REFERENCE HYPOTHESIS [HYPOTHESIS...]\n",
                                              .fewestPositionals = 2,
                                              .mostPositionals = ToolArguments::anyNumber});
    const std::vector<std::string>& texts = arguments.positionals();
    const std::string& reference = texts[0];
    std::printf("reference words: %s\n", FineTuneData::Scoring::normalize(reference).c_str());
    std::vector<FineTuneData::ScoredClip> clips;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        clips.emplace_back(std::to_string(i), reference, texts[i]);
        std::printf("%s\n", Platform::Json::compact(nlohmann::json(clips.back())).c_str());
    }
    const auto rate = FineTuneData::wer(clips);
    std::printf("WER: %s\n", rate ? (Platform::Numbers::fixed(*rate, 2) + " %").c_str() : "no reference words");
    return 0;
}
