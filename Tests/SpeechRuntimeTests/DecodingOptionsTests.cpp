// Decoding options outside the implemented mode are refused by name.
#include <SpeechRuntime/DecodingOptions.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <gtest/gtest.h>

#include <functional>

using namespace SpeechRuntime;

TEST(DecodingOptions, TheDefaultModeAndWordTimingsPass) {
    DecodingOptions options;
    // The second argument is 224. sampleLength 1 passes here, while 0 and 225 are refused below,
    // so the accepted range is 1..224.
    EXPECT_NO_THROW(checkSupported(options, 224));
    options.wordTimestamps = true;
    options.chunkingStrategy = ChunkingStrategy::none;
    options.concurrentWorkerCount = 4;
    // An unset compressionRatioThreshold is accepted.
    options.compressionRatioThreshold.reset();
    options.sampleLength = 1;
    EXPECT_NO_THROW(checkSupported(options, 224));
}

TEST(DecodingOptions, UnimplementedValuesAreRefusedByName) {
    struct Case {
        const char* option;
        std::function<void(DecodingOptions&)> change;
    };
    // Each case changes one option from its default. From the defaults being accepted, language is
    // set and usePrefillPrompt, skipSpecialTokens and withoutTimestamps default to true. Even an
    // empty suppressTokens is refused once set.
    const Case cases[] = {
        {"task translate", [](DecodingOptions& o) { o.task = DecodingTask::translate; }},
        {"no language", [](DecodingOptions& o) { o.language.reset(); }},
        {"detectLanguage", [](DecodingOptions& o) { o.detectLanguage = true; }},
        {"temperature 0.2", [](DecodingOptions& o) { o.temperature = 0.2; }},
        {"temperatureFallbackCount 5", [](DecodingOptions& o) { o.temperatureFallbackCount = 5; }},
        {"sampleLength 225", [](DecodingOptions& o) { o.sampleLength = 225; }},
        {"sampleLength 0", [](DecodingOptions& o) { o.sampleLength = 0; }},
        {"topK 0", [](DecodingOptions& o) { o.topK = 0; }},
        {"usePrefillPrompt", [](DecodingOptions& o) { o.usePrefillPrompt = false; }},
        {"skipSpecialTokens", [](DecodingOptions& o) { o.skipSpecialTokens = false; }},
        {"withoutTimestamps", [](DecodingOptions& o) { o.withoutTimestamps = false; }},
        {"maxInitialTimestamp", [](DecodingOptions& o) { o.maxInitialTimestamp = 1.0; }},
        {"maxWindowSeek", [](DecodingOptions& o) { o.maxWindowSeek = 10.0; }},
        {"clipTimestamps", [](DecodingOptions& o) { o.clipTimestamps = {0.0}; }},
        {"windowClipTime 1", [](DecodingOptions& o) { o.windowClipTime = 1.0; }},
        {"promptTokens", [](DecodingOptions& o) { o.promptTokens = std::vector<std::int64_t>{1}; }},
        {"prefixTokens", [](DecodingOptions& o) { o.prefixTokens = std::vector<std::int64_t>{1}; }},
        {"suppressBlank", [](DecodingOptions& o) { o.suppressBlank = true; }},
        {"suppressTokens", [](DecodingOptions& o) { o.suppressTokens = std::vector<std::int64_t>{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Fresh defaults for each case, so only that case's change is checked.
        DecodingOptions options;
        c.change(options);
        try {
            checkSupported(options, 224);
            ADD_FAILURE() << "accepted";
        } catch (const SpeechRuntimeError& error) {
            EXPECT_EQ(error.errorCase(), SpeechRuntimeError::Case::unsupportedOption);
            // rfind with position 0 is a prefix test. The message must begin with "Unsupported
            // decoding option: " and the case name, so the names double as expected text.
            EXPECT_EQ(std::string(error.what()).rfind("Unsupported decoding option: " + std::string(c.option), 0), 0u)
                << error.what();
        }
    }
}
