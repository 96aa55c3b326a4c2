// Scores hypothesis texts against a reference the way evaluation does, and prints one JSON line
// per hypothesis, then the pooled word error rate.
//   score-texts REFERENCE HYPOTHESIS [HYPOTHESIS...]
#include "FineTuneData/ScoredClip.hpp"
#include "FineTuneData/Scoring.hpp"
#include "Platform/Json.hpp"
#include "Platform/Numbers.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: score-texts REFERENCE HYPOTHESIS [HYPOTHESIS...]\n");
        return 2;
    }
    const std::string reference = argv[1];
    std::printf("reference words: %s\n", FineTuneData::Scoring::normalize(reference).c_str());
    std::vector<FineTuneData::ScoredClip> clips;
    for (int i = 2; i < argc; ++i) {
        clips.emplace_back(std::to_string(i - 1), reference, argv[i]);
        std::printf("%s\n", Platform::Json::compact(nlohmann::json(clips.back())).c_str());
    }
    const auto rate = FineTuneData::wer(clips);
    std::printf("WER: %s\n", rate ? (Platform::Numbers::fixed(*rate, 2) + " %").c_str() : "no reference words");
    return 0;
}
