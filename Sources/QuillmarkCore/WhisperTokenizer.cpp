/*
 * Implements WhisperTokenizer. The constructor fills Impl's maps from tokenizer.json: the
 * vocabulary in both directions, and the merge ranks. encode cuts the text with the piece pattern
 * and passes each piece to idsOfPiece, which runs bpe over the piece's byte characters, looks up
 * the resulting symbols and caches the ids. decode turns ids into token strings and those strings
 * back into bytes through the shared ByteTable. The maps are only read after construction; only
 * the piece cache changes later, under cacheLock.
 */
#include "QuillmarkCore/WhisperTokenizer.hpp"

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

namespace QuillmarkCore {
namespace {

// GPT-2's pre-tokenising pattern in ICU syntax, where \s is [\t\n\f\r\p{Z}].
constexpr std::string_view piecePattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Byte characters are all below U+0144; this table maps each code point below that to its byte.
constexpr char32_t byteCharacterLimit = 0x144;

// Walks the bytes 0 to 255 in order. A byte in the printable ranges keeps its own code point;
// every other byte takes the next code point from 256 on, so byte 0 becomes U+0100 and byte 1
// becomes U+0101. byteOfCodePoint inverts this mapping and holds -1 for code points that no byte
// uses.
struct ByteTable {
    std::array<std::string, 256> characters;
    std::array<int, byteCharacterLimit> byteOfCodePoint{};

    ByteTable() {
        byteOfCodePoint.fill(-1);
        char32_t next = 256;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
            const char32_t codePoint = printable ? static_cast<char32_t>(byte) : next++;
            characters[static_cast<std::size_t>(byte)] = Platform::Unicode::utf8(codePoint);
            byteOfCodePoint[codePoint] = byte;
        }
    }

    std::optional<std::uint8_t> byte(char32_t codePoint) const {
        if (codePoint >= byteCharacterLimit || byteOfCodePoint[codePoint] < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(byteOfCodePoint[codePoint]);
    }
};

// A function-local static, so the table is built once, on first use, with thread-safe
// initialisation.
const ByteTable& byteTable() {
    static const ByteTable table;
    return table;
}

// Accepts both spellings of a merge: an array of strings joined by single spaces (["a", "b"] gives
// "a b"), or an already joined string. This is the key form that bpe builds. An empty array gives
// an empty key, which bpe never looks up.
std::string mergeKey(const nlohmann::json& element, std::size_t position) {
    if (element.is_array() && std::all_of(element.begin(), element.end(), [](const auto& e) { return e.is_string(); })) {
        std::string key;
        for (std::size_t i = 0; i < element.size(); ++i) {
            key += (i == 0 ? "" : " ") + element[i].get<std::string>();
        }
        return key;
    }
    if (element.is_string()) {
        return element.get<std::string>();
    }
    throw Platform::JsonError(
        fmt::format("The merge at position {} of \"merges\" must be a string or an array of strings.", position));
}

}  // namespace

TokenizerError::TokenizerError(Case which, std::string symbol)
    : std::runtime_error(fmt::format("The tokenizer has no vocabulary entry for the merged symbol \"{}\"; its "
                                     "tokenizer.json is inconsistent. Use the checkpoint's own tokenizer file.",
                                     symbol)),
      which_(which),
      symbol_(std::move(symbol)) {}

// ranks maps each merge key to its position in "merges"; a lower rank merges first. The cache is
// mutable so that the const encode can fill it.
struct WhisperTokenizer::Impl {
    std::unordered_map<std::string, std::int64_t> vocabulary;
    std::unordered_map<std::int64_t, std::string> tokens;
    std::unordered_map<std::string, std::int64_t> ranks;
    Platform::Regex pattern{piecePattern};
    mutable std::mutex cacheLock;
    mutable std::unordered_map<std::string, std::vector<std::int64_t>> cache;

    std::vector<std::string> bpe(const std::string& piece) const;
    std::vector<std::int64_t> idsOfPiece(const std::string& piece) const;
    void appendBytes(const std::string& token, std::string& bytes) const;
};

WhisperTokenizer::WhisperTokenizer(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    using Platform::JsonError;
    const nlohmann::json json = Platform::Json::parse(Platform::Files::read(file));
    const nlohmann::json& model = Platform::Json::member(json, "model");
    const nlohmann::json& vocab = Platform::Json::member(model, "vocab");
    const nlohmann::json& merges = Platform::Json::member(model, "merges");
    const nlohmann::json& added = Platform::Json::member(json, "added_tokens");
    if (!vocab.is_object()) {
        throw JsonError("The value of \"vocab\" must be an object of token strings and ids.");
    }
    if (!merges.is_array()) {
        throw JsonError("The value of \"merges\" must be an array.");
    }
    if (!added.is_array()) {
        throw JsonError("The value of \"added_tokens\" must be an array.");
    }

    // A sorted map, so that when two strings share an id the same one wins on every run.
    std::map<std::string, std::int64_t> merged;
    for (const auto& [token, id] : vocab.items()) {
        if (!id.is_number_integer()) {
            throw JsonError(fmt::format("The id of the vocabulary entry \"{}\" must be a whole number.", token));
        }
        merged[token] = id.get<std::int64_t>();
    }
    // Added tokens are assigned after vocab, so an added token overwrites a vocab entry with the
    // same string.
    for (const auto& entry : added) {
        merged[Platform::Json::requiredString(entry, "content")] = Platform::Json::requiredInt(entry, "id");
    }
    // try_emplace keeps the first string in sorted order for each id, so when several strings
    // share an id, decode and token use the lexicographically smallest.
    for (const auto& [token, id] : merged) {
        impl_->tokens.try_emplace(id, token);
    }
    impl_->vocabulary.insert(merged.begin(), merged.end());

    for (std::size_t position = 0; position < merges.size(); ++position) {
        // try_emplace keeps the earliest position of a repeated merge, so a later duplicate cannot
        // change its priority.
        impl_->ranks.try_emplace(mergeKey(merges[position], position), static_cast<std::int64_t>(position));
    }
}

WhisperTokenizer::~WhisperTokenizer() = default;

// Repeatedly picks the adjacent pair with the lowest rank and merges all its occurrences, until no
// adjacent pair has a rank or only one symbol is left. Example: with ranks {"a b": 0, "ab c": 1},
// the piece "abc" goes [a, b, c] → [ab, c] → [abc]. An empty piece gives no symbols.
std::vector<std::string> WhisperTokenizer::Impl::bpe(const std::string& piece) const {
    const auto& characters = byteTable().characters;
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char byte : piece) {
        symbols.push_back(characters[static_cast<std::uint8_t>(byte)]);
    }
    std::string key;
    while (symbols.size() >= 2) {
        std::optional<std::size_t> best;
        std::int64_t bestRank = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto it = ranks.find(key);
            if (it != ranks.end() && (!best || it->second < bestRank)) {
                best = i;
                bestRank = it->second;
            }
        }
        if (!best) {
            break;
        }
        // Copies, not references, because `symbols` is moved from in the loop below.
        const std::string first = symbols[*best];
        const std::string second = symbols[*best + 1];
        std::vector<std::string> next;
        next.reserve(symbols.size());
        // Scans left to right without overlap: with pair (a, a), the symbols [a, a, a] become [aa,
        // a].
        for (std::size_t h = 0; h < symbols.size();) {
            if (h + 1 < symbols.size() && symbols[h] == first && symbols[h + 1] == second) {
                next.push_back(first + second);
                h += 2;
            } else {
                next.push_back(std::move(symbols[h]));
                h += 1;
            }
        }
        symbols = std::move(next);
    }
    return symbols;
}

// The lock is released while bpe runs, so two threads may encode the same piece at once;
// try_emplace keeps the first result, and both results are equal. A piece that throws is not
// cached.
std::vector<std::int64_t> WhisperTokenizer::Impl::idsOfPiece(const std::string& piece) const {
    {
        const std::lock_guard lock(cacheLock);
        if (const auto it = cache.find(piece); it != cache.end()) {
            return it->second;
        }
    }
    std::vector<std::int64_t> ids;
    for (const auto& symbol : bpe(piece)) {
        const auto it = vocabulary.find(symbol);
        if (it == vocabulary.end()) {
            throw TokenizerError(TokenizerError::Case::missingSymbol, symbol);
        }
        ids.push_back(it->second);
    }
    const std::lock_guard lock(cacheLock);
    cache.try_emplace(piece, ids);
    return ids;
}

// Pieces are encoded independently, so merges never cross a piece boundary.
std::vector<std::int64_t> WhisperTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const auto& match : impl_->pattern.allMatches(text)) {
        const auto pieceIds = impl_->idsOfPiece(match.text());
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
    return ids;
}

// Most tokens take the fast path, byte by byte. A token containing any character outside the table
// falls back to graphemes, and only the graphemes that are a single byte character contribute
// bytes.
void WhisperTokenizer::Impl::appendBytes(const std::string& token, std::string& bytes) const {
    const auto& table = byteTable();
    const std::u32string codePoints = Platform::Unicode::scalars(token);
    const bool allByteCharacters =
        std::all_of(codePoints.begin(), codePoints.end(), [&](char32_t c) { return table.byte(c).has_value(); });
    if (allByteCharacters) {
        // Byte characters never join into one user-perceived character, so each is one character.
        for (const char32_t c : codePoints) {
            bytes.push_back(static_cast<char>(*table.byte(c)));
        }
        return;
    }
    // A user-perceived character counts only when it is exactly one byte character.
    for (const auto& character : Platform::Unicode::graphemes(token)) {
        const std::u32string scalars = Platform::Unicode::scalars(character);
        if (scalars.size() == 1) {
            if (const auto byte = table.byte(scalars.front())) {
                bytes.push_back(static_cast<char>(*byte));
            }
        }
    }
}

// Bytes from all ids are joined before sanitizing, so a character whose UTF-8 bytes span several
// tokens comes out whole.
std::string WhisperTokenizer::decode(std::span<const std::int64_t> ids) const {
    std::string bytes;
    for (const auto id : ids) {
        if (const auto it = impl_->tokens.find(id); it != impl_->tokens.end()) {
            impl_->appendBytes(it->second, bytes);
        }
    }
    return Platform::Unicode::sanitized(bytes);
}

std::optional<std::int64_t> WhisperTokenizer::id(std::string_view token) const {
    const auto it = impl_->vocabulary.find(std::string(token));
    return it == impl_->vocabulary.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> WhisperTokenizer::token(std::int64_t id) const {
    const auto it = impl_->tokens.find(id);
    return it == impl_->tokens.end() ? std::nullopt : std::optional(it->second);
}

// Uses its own static regex, built on the first call, because a static member has no instance's
// pattern.
std::vector<std::string> WhisperTokenizer::pieces(std::string_view text) {
    static const Platform::Regex pattern{piecePattern};
    std::vector<std::string> result;
    for (const auto& match : pattern.allMatches(text)) {
        result.push_back(match.text());
    }
    return result;
}

const std::array<std::string, 256>& WhisperTokenizer::byteCharacters() { return byteTable().characters; }

}  // namespace QuillmarkCore
