// Background work whose subsystem has not landed yet: each does nothing until
// its own file defines it; remove a line here when that happens.
#include "main/background.hpp"

