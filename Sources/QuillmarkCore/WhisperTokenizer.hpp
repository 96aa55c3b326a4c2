// The byte-level BPE tokenizer of a Whisper checkpoint, read from its "tokenizer.json": text is cut
// into pieces by a fixed pattern, each piece's UTF-8 bytes are spelled with one printable character
// per byte, adjacent symbols are merged by the ranked merge rules, and each final symbol is looked
// up in the vocabulary. Special tokens are ordinary vocabulary entries: callers look their ids up
// with id(of) and never assume Whisper's own numbers.
//
// Thread safety: every member function may be called from several threads at once; the cache of
// encoded pieces is guarded by a lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace QuillmarkCore {

class TokenizerError : public std::runtime_error {
public:
    enum class Case {
        missingSymbol,  // symbol: a merged symbol that the vocabulary lacks (an inconsistent file)
    };
    TokenizerError(Case which, std::string symbol);
    Case which() const { return which_; }
    const std::string& symbol() const { return symbol_; }

private:
    Case which_;
    std::string symbol_;
};

class WhisperTokenizer {
public:
    // Reads a tokenizer.json file. Blocks. Throws Platform::FileError when the file cannot be read
    // and Platform::JsonError when it is not valid JSON, lacks "model", "model.vocab",
    // "model.merges", "added_tokens" or a token's "id" or "content", or has a value of the wrong type.
    explicit WhisperTokenizer(const std::filesystem::path& file);
    ~WhisperTokenizer();
    WhisperTokenizer(const WhisperTokenizer&) = delete;
    WhisperTokenizer& operator=(const WhisperTokenizer&) = delete;

    // The ids of the text: no normalisation, no special-token recognition (a special-token string in
    // the text is cut like any other text). Empty text gives no ids. Ill-formed UTF-8 is read as
    // U+FFFD. Throws TokenizerError when the file's merges yield a symbol its vocabulary lacks.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // The text of the ids: unknown ids and characters outside the byte table are skipped; byte
    // sequences that are not valid UTF-8 become U+FFFD. Special tokens come out as their own text.
    std::string decode(std::span<const std::int64_t> ids) const;

    std::optional<std::int64_t> id(std::string_view token) const;
    std::optional<std::string> token(std::int64_t id) const;

    // The pieces the text is cut into before merging, in order; together they are the whole text
    // (ill-formed UTF-8 read as U+FFFD).
    static std::vector<std::string> pieces(std::string_view text);

    // The character (UTF-8) that spells each byte value in token strings: printable bytes spell
    // themselves, the 68 others U+0100 onwards in byte order (space is "Ġ", U+0120).
    static const std::array<std::string, 256>& byteCharacters();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace QuillmarkCore
