// The application's own folders. Everything it keeps for the user lives in one data home:
//
//   $XDG_DATA_HOME/Orvelin Fine-Tune/        ($XDG_DATA_HOME defaults to ~/.local/share)
//       runs/<yyyy-MM-dd HH-mm-ss>/          one folder per fine-tuning run (RunStore)
//       inputs/<archive stem>-<8 hex>/       chosen ZIP archives, unpacked (RunStore)
//       Data/                                the installed resource data, unless "dataFolder" says otherwise
//       .instance-lock                       the lock every running instance holds (InstanceGuard)
//   $XDG_CONFIG_HOME/Orvelin Fine-Tune/settings.conf   the stored settings (Settings)
//
// Every function reads the environment afresh, so a changed $XDG_DATA_HOME takes effect at once;
// none touches the disk or fails.
#pragma once

#include <filesystem>

namespace OrvelinFineTune::Paths {

std::filesystem::path dataHome();
std::filesystem::path runs();
std::filesystem::path inputs();
std::filesystem::path data();
std::filesystem::path instanceLock();
std::filesystem::path settingsFile();

}  // namespace OrvelinFineTune::Paths
