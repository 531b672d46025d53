#pragma once
// Declares the generated definition of embedded_asset_table(); the bytes are
// linked in with the assembler's .incbin.
#include "lib/asset_table.hpp"
