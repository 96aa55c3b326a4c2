// Small text helpers the model's operations share.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace OrvelinFineTune::AppModelText {

// The last component of a path as the user sees it, also for a folder written with a final "/".
std::string lastComponent(const std::filesystem::path& path);

// The error's own (English) description: what() of a std::exception, else "unknown error".
std::string description(const std::exception_ptr& error);

}  // namespace OrvelinFineTune::AppModelText
