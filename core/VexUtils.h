#pragma once
// The shared small operations in one include, for code that uses several of them.

#include "core/Bytes.h"
#include "core/DataFolders.h"
#include "core/DateTime.h"
#include "core/Exceptions.h"
#include "core/HostInfo.h"
#include "core/ProgramInfo.h"
#include "core/TextFiles.h"
#include "core/TextUtils.h"
#include "core/UniqueName.h"
