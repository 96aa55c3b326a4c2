/*
 * Decodes and checks manifest JSON through the nlohmann from_json hooks and builds each part's
 * download address with libcurl's URL API. read parses the file and hands it to the DataManifest
 * hook, which fills the top-level keys and then decodes each Part. The Part hook checks the role,
 * the two plain file names, the digest and the sizes, and any JsonError rejects the whole
 * manifest. url and host parse baseURL again on each call and accept only http and https; url
 * replaces only the path, so a query in the base address is kept.
 */
#include "FineTuneData/DataManifest.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace FineTuneData {
namespace {

using nlohmann::json;
using Platform::JsonError;

// Deleters for unique_ptr, so libcurl's handles and strings are freed on every return path.
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// Any error from curl_url_get, such as a component the URL does not have, gives no value;
// otherwise the text is copied, and curl's buffer is freed when `text` goes out of scope.
std::optional<std::string> urlPart(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    CurlText text(raw);
    return std::string(raw);
}

using ParsedUrl = std::unique_ptr<CURLU, UrlFree>;

// The base address as parsed by libcurl; no value unless it is an absolute http or https URL.
std::optional<ParsedUrl> parsedBaseURL(const std::string& text) {
    // curl_url can return null when allocation fails. Empty text is rejected before it reaches the
    // parser.
    ParsedUrl url(curl_url());
    if (!url || text.empty() || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    // Schemes such as ftp or file are refused, and no download address is made for them.
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return std::nullopt;
    }
    return url;
}

// The characters a URL path may hold unescaped (RFC 3986 pchar and "/"); everything else, "%"
// included, is escaped so that the file name arrives at the server as written.
bool isPathCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodedPath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each byte is escaped on its own, so a multi-byte UTF-8 character becomes several escapes;
    // for example "a b%.tar" becomes "a%20b%25.tar".
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isPathCharacter(c)) {
            out += ch;
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// A missing key or a value that is not an integer is left to requiredInt to report.
std::int64_t nonNegative(const json& object, std::string_view key) {
    const std::int64_t value = Platform::Json::requiredInt(object, key);
    if (value < 0) {
        throw JsonError(fmt::format("The value of \"{}\" must not be negative.", key));
    }
    return value;
}

std::string plainFileName(const json& object, std::string_view key) {
    std::string value = Platform::Json::requiredString(object, key);
    if (!DataManifest::isPlainFileName(value)) {
        throw JsonError(fmt::format("The value of \"{}\" must be a single file name, not \"{}\".", key, value));
    }
    return value;
}

}  // namespace

std::string_view DataManifest::text(Role role) {
    switch (role) {
        case Role::pack:
            return "pack";
        case Role::baseCheckpoint:
            return "baseCheckpoint";
        case Role::baseRuntime:
            return "baseRuntime";
    }
    // Reached only for a value outside the declared cases.
    return "pack";
}

// Compares exactly, case included, against each role's text in declaration order; "Pack" gives no
// value.
std::optional<DataManifest::Role> DataManifest::role(std::string_view text) {
    for (const Role r : allRoles) {
        if (DataManifest::text(r) == text) {
            return r;
        }
    }
    return std::nullopt;
}

bool DataManifest::isPlainFileName(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

// Read and parse errors propagate unchanged to the caller.
DataManifest DataManifest::read(const std::filesystem::path& file) {
    return Platform::Json::parse(Platform::Files::read(file)).get<DataManifest>();
}

std::optional<std::string> DataManifest::host() const {
    const auto url = parsedBaseURL(baseURL);
    return url ? urlPart(url->get(), CURLUPART_HOST) : std::nullopt;
}

std::optional<std::string> DataManifest::url(const Part& part) const {
    const auto url = parsedBaseURL(baseURL);
    if (!url) {
        return std::nullopt;
    }
    std::string path = urlPart(url->get(), CURLUPART_PATH).value_or("/");
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    path += '/';
    path += percentEncodedPath(part.file);
    // If curl rejects the built path, no address is given, the same as for a bad base address.
    if (curl_url_set(url->get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return urlPart(url->get(), CURLUPART_URL);
}

void to_json(json& out, DataManifest::Role role) { out = std::string(DataManifest::text(role)); }

void from_json(const json& in, DataManifest::Role& role) {
    if (!in.is_string()) {
        throw JsonError("The value of \"role\" must be a text.");
    }
    const auto parsed = DataManifest::role(in.get<std::string>());
    if (!parsed) {
        throw JsonError(fmt::format("\"{}\" is not a data part role.", in.get<std::string>()));
    }
    role = *parsed;
}

void to_json(json& out, const DataManifest::Part& part) {
    out = json::object();
    out["role"] = part.role;
    out["name"] = part.name;
    out["file"] = part.file;
    out["sha256"] = part.sha256;
    out["size"] = part.size;
    out["unpackedSize"] = part.unpackedSize;
}

void from_json(const json& in, DataManifest::Part& part) {
    // Checks run in key order, so the first bad key is the one the error names.
    Platform::Json::member(in, "role").get_to(part.role);
    part.name = plainFileName(in, "name");
    part.file = plainFileName(in, "file");
    part.sha256 = Platform::Json::requiredString(in, "sha256");
    // The digest's first digits name the part's folder in the store.
    if (part.sha256.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        throw JsonError(fmt::format("The value of \"sha256\" must be hexadecimal digits, not \"{}\".", part.sha256));
    }
    // Negative sizes are rejected here; version, by contrast, may be any integer.
    part.size = nonNegative(in, "size");
    part.unpackedSize = nonNegative(in, "unpackedSize");
}

void to_json(json& out, const DataManifest& manifest) {
    out = json::object();
    out["version"] = manifest.version;
    out["date"] = manifest.date;
    out["baseURL"] = manifest.baseURL;
    out["parts"] = manifest.parts;
}

void from_json(const json& in, DataManifest& manifest) {
    manifest.version = Platform::Json::requiredInt(in, "version");
    manifest.date = Platform::Json::requiredString(in, "date");
    manifest.baseURL = Platform::Json::requiredString(in, "baseURL");
    const json& parts = Platform::Json::member(in, "parts");
    if (!parts.is_array()) {
        throw JsonError("The value of \"parts\" must be a list.");
    }
    // Cleared first so decoding into an existing manifest does not keep its old parts.
    manifest.parts.clear();
    for (const json& part : parts) {
        manifest.parts.push_back(part.get<DataManifest::Part>());
    }
}

}  // namespace FineTuneData
