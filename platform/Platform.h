#pragma once

// What the updater needs from the operating system, one header per concern,
// each with one implementation per platform (posix/, win32/). Nothing here
// knows about the layers above.

#include "Desktop.h"
#include "File.h"
#include "FileSystem.h"
#include "Network.h"
#include "Path.h"
#include "Process.h"
#include "Text.h"
