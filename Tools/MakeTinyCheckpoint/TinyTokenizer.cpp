// The tiny checkpoint's tokenizer: the 256 byte characters, merges learned greedily from a short
// built-in Russian and English text (the most frequent adjacent pair first, ties by key), and
// Whisper's special tokens after them in Whisper's own order.
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"

#include "Platform/Json.hpp"
#include "Platform/Regex.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"

#include <fmt/format.h>

#include <map>
#include <stdexcept>

namespace MakeTinyCheckpoint {
namespace {

// Merges are learned from this text, so changing it changes the merges, the ids after them and
// every tokenizer file produced.
constexpr std::string_view trainingText =
    "Добрый день! Сегодня мы поговорим о погоде, о работе и о том, что нас ждёт завтра. "
    "В 9 утра начинается встреча, а в 2024 году было 12 месяцев и 365 дней. "
    "Привет, как дела? Всё хорошо, спасибо. Это тестовая запись для проверки распознавания речи. "
    "Мы говорим медленно и чётко, чтобы каждое слово было слышно. "
    "Hello, this is a short English sentence with numbers 1, 2 and 3. It's the test.";

// Splits text into pieces before BPE, so merges never cross a piece boundary. Contractions, runs
// of letters, runs of digits and runs of other symbols each take an optional leading space. The
// lookahead makes a whitespace run before a word leave its last space to that word.
constexpr std::string_view piecePattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Language tokens get consecutive ids in exactly this order, right after <|startoftranscript|>.
const char* const languages[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};

// Token order is end of text, start of transcript, the languages, the six task and control tokens,
// and then, when timestamps are on, 1501 timestamp tokens.
std::vector<std::string> specialTokens(bool timestamps) {
    std::vector<std::string> tokens = {"<|endoftext|>", "<|startoftranscript|>"};
    for (const char* language : languages) {
        tokens.push_back(fmt::format("<|{}|>", language));
    }
    for (const char* token :
         {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>", "<|notimestamps|>"}) {
        tokens.emplace_back(token);
    }
    if (timestamps) {
        for (int step = 0; step <= 1500; ++step) {
            // Each step is 0.02 s: step 0 gives <|0.00|>, step 1 <|0.02|>, step 51 <|1.02|>, and
            // step 1500 <|30.00|>.
            tokens.push_back(fmt::format("<|{}.{:02}|>", step / 50, (step % 50) * 2));
        }
    }
    return tokens;
}

// Greedy BPE training over the pieces of the built-in text, each spelled in byte characters.
std::vector<std::pair<std::string, std::string>> learnMerges(int count) {
    // Each byte of a piece is spelled with its byte character, so any UTF-8 text splits into known
    // symbols; a two-byte Cyrillic letter becomes two symbols.
    const auto& characters = QuillmarkCore::WhisperTokenizer::byteCharacters();
    // Identical pieces are kept once with a count, so each pair is weighted by how often its piece
    // occurs.
    std::map<std::vector<std::string>, int> words;
    for (const auto& match : Platform::Regex(piecePattern).allMatches(trainingText)) {
        std::vector<std::string> symbols;
        for (const char byte : match.text()) {
            symbols.push_back(characters[static_cast<std::uint8_t>(byte)]);
        }
        ++words[symbols];
    }
    std::vector<std::pair<std::string, std::string>> merges;
    // The loop also stops when no adjacent pair is left, so a large count can yield fewer merges
    // than asked for.
    while (static_cast<int>(merges.size()) < count) {
        std::map<std::pair<std::string, std::string>, int> pairs;
        for (const auto& [symbols, frequency] : words) {
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                pairs[{symbols[i], symbols[i + 1]}] += frequency;
            }
        }
        if (pairs.empty()) {
            break;
        }
        auto best = pairs.begin();
        for (auto it = pairs.begin(); it != pairs.end(); ++it) {
            // The strict comparison keeps the first pair in map order among equal counts, so ties
            // go to the smallest key and every run gives the same merges.
            if (it->second > best->second) {
                best = it;
            }
        }
        const auto [first, second] = best->first;
        merges.emplace_back(first, second);
        std::map<std::vector<std::string>, int> merged;
        for (const auto& [symbols, frequency] : words) {
            std::vector<std::string> next;
            for (std::size_t h = 0; h < symbols.size();) {
                // Replaces non-overlapping occurrences from left to right: merging the pair a a in
                // a a a gives aa a.
                if (h + 1 < symbols.size() && symbols[h] == first && symbols[h + 1] == second) {
                    next.push_back(first + second);
                    h += 2;
                } else {
                    next.push_back(symbols[h]);
                    h += 1;
                }
            }
            // Two different pieces can end up as the same symbol list after a merge, so their
            // counts are added together.
            merged[next] += frequency;
        }
        words = std::move(merged);
    }
    return merges;
}

}  // namespace

// Ids come from one running counter: byte characters first, then each merge result not yet in the
// vocabulary, then the special tokens. A negative merge count is refused before any work is done.
TokenizerFile makeTokenizer(const Options& options) {
    if (options.merges < 0) {
        throw std::invalid_argument("The number of merges must not be negative.");
    }
    const auto& characters = QuillmarkCore::WhisperTokenizer::byteCharacters();
    nlohmann::json vocab = nlohmann::json::object();
    std::int64_t next = 0;
    for (const auto& character : characters) {
        vocab[character] = next++;
    }
    nlohmann::json merges = nlohmann::json::array();
    for (const auto& [first, second] : learnMerges(options.merges)) {
        merges.push_back(first + " " + second);
        // A merge whose joined text is already an entry gets no new id, so the vocabulary can grow
        // by fewer entries than there are merges.
        if (!vocab.contains(first + second)) {
            vocab[first + second] = next++;
        }
    }
    nlohmann::json added = nlohmann::json::array();
    for (const auto& token : specialTokens(options.timestamps)) {
        added.push_back({{"id", next++},
                         {"content", token},
                         {"special", true},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false}});
    }
    const nlohmann::json file = {
        {"version", "1.0"},
        {"added_tokens", added},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}}},
        {"decoder", {{"type", "ByteLevel"}}},
    };
    // next now equals the total number of ids, special tokens included, and is returned as the
    // vocabulary size.
    return {Platform::Json::pretty(file), next};
}

}  // namespace MakeTinyCheckpoint
