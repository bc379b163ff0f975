#pragma once

#include "localdisk/FatVolume.h"
#include "targets/Target.h"

namespace vantrell {

// The first-boot script of a local boot disk, written to "autorun.scr" on the volume: the
// operator's script unchanged (useScript), then "\n/port set [/port find] baud-rate=%d\n" when
// baudRate is set; an empty file with neither. Unlike the router's script it carries no address
// or gateway lines and ignores keepConfig and applyDefaultConfig. False on failure, after
// "Cannot create file" or "Cannot open script".
bool writeLocalScript(const FatVolume& volume, const Target& job);

// The bytes writeLocalScript writes for the job; nothing, after "Cannot open script", when the
// script cannot be read.
std::optional<std::string> localScriptBytes(const Target& job);

}  // namespace vantrell
