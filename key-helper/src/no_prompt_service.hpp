#pragma once

#include <glib-object.h>

namespace merbit::key {

// A SecretService whose prompts always fail, so that no call of this tool can ever make the
// desktop ask the user for a password or a permission.
GType noPromptServiceType();

}  // namespace merbit::key
