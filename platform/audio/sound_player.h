#pragma once
// The asynchronous sound player: plays one sound file at a time on the default wave-out
// device while the caller goes on.  A new file stops the one playing; an empty name only
// stops.  Any file libsndfile reads plays (it is decoded to 16-bit PCM at its own rate).
// A file that cannot be read, or is too long for the memory the program may use, is refused
// (false) and stops nothing else; a sound file that holds no samples stops the one playing
// and plays nothing (true).

#include <cstddef>
#include <string>

namespace platform::audio {

bool playSoundAsync(const std::string& file);
// Plays a sound file held in memory (as the player plays files) and returns once it has
// ended or another sound or a stop has ended it; the sound playing before stops first.  True
// when the device took the sound; false for bytes that are no sound or when no device opens.
bool playSoundMemory(const void* data, std::size_t size);
// Stops any sound and waits until its device is closed.
void stopSound();
// True while a sound plays (also while it is paused).
bool soundPlaying();
// Holds the sound after what is already queued (at most 200 ms), or lets it go on.
void pauseSound(bool paused);
bool soundPaused();

// Tests make a sound's decoding run out of memory through this hook (called as its samples
// grow), which programs leave empty.
extern void (*soundDecodeHook)();

}  // namespace platform::audio
