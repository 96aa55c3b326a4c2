// The shared timed records: value equality on every field and the span's duration.
#include <FineTuneData/TimedText.hpp>
#include <FineTuneData/TimedWord.hpp>
#include <FineTuneData/WordTimestamper.hpp>

#include <gtest/gtest.h>

namespace FineTuneData {
namespace {

// Two values compare equal only when every field matches; each inequality below changes exactly
// one field.
TEST(TimedTypesTests, EqualityComparesEveryField) {
    const TimedText span(1.0, 2.5, "да");
    EXPECT_EQ(span, TimedText(1.0, 2.5, "да"));
    EXPECT_NE(span, TimedText(1.5, 2.5, "да"));
    EXPECT_NE(span, TimedText(1.0, 3.0, "да"));
    EXPECT_NE(span, TimedText(1.0, 2.5, "нет"));
    EXPECT_DOUBLE_EQ(span.duration(), 1.5);
    // The constructor validates nothing: a reversed span keeps its times.
    EXPECT_DOUBLE_EQ(TimedText(3.0, 2.0, "").duration(), -1.0);

    const TimedWord word("привет,", 0.25, 0.5);
    EXPECT_EQ(word, TimedWord("привет,", 0.25, 0.5));
    EXPECT_NE(word, TimedWord("привет", 0.25, 0.5));
    EXPECT_NE(word, TimedWord("привет,", 0.25, 0.75));
}

// Returns one word spanning the whole buffer, its end being the sample count divided by 16000
// samples per second.
class FixedTimestamper final : public WordTimestamper {
public:
    std::vector<TimedWord> words(std::span<const float> samples, std::stop_token) override {
        return {TimedWord("all", 0.0, static_cast<double>(samples.size()) / 16000.0)};
    }
};

TEST(TimedTypesTests, TimestamperTakesSamplesOfAnyContiguousBuffer) {
    FixedTimestamper timestamper;
    const std::vector<float> samples(8000, 0.0f);
    WordTimestamper& source = timestamper;
    // 8000 samples give an end of 8000 / 16000 = 0.5 s; the vector passes as a span of const
    // float, and {} is a default stop token.
    EXPECT_EQ(source.words(samples, {}), std::vector<TimedWord>{TimedWord("all", 0.0, 0.5)});
}

}  // namespace
}  // namespace FineTuneData
