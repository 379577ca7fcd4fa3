// The system's microphones and the computer's own audio, over PulseAudio.
#pragma once

#include <memory>

#include "rec/mics.hpp"

namespace platform {

// The form of rec::Mics that setup places in Desk.
std::unique_ptr<rec::Mics> system_mics();

}  // namespace platform
