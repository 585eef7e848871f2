#pragma once
// Plays blocks of PCM audio on a wave-out device and, at the same time, can append every
// block it is given to a RIFF WAVE file with an exactly 44-byte header whose sizes are
// written when the recording ends.  The caller owns the audio memory: blocks are queued as
// they are and must stay unchanged until their OnDone, Reset or Close.
//
// OnOpen and OnDone run on the device's driver thread.

#include <functional>
#include <string>

#include "telephony/devices/wave_component.h"

namespace telephony {

class TWaveOut : public TWaveComponent {
public:
    explicit TWaveOut(QObject* owner = nullptr);
    ~TWaveOut() override;

    const std::string& SaveToFile() const { return saveToFile_; }
    // A name starts a recording (finishing a running one); '' finishes it.
    void SetSaveToFile(const std::string& name);

    TNotifyEvent OnDone;
    // A recording that could not be made or broke off (a full disk, an I/O error): the name
    // of its file.  What it holds is whole up to its last whole block; a file that holds no
    // header is removed.  Runs on the caller's thread, not at destruction.
    std::function<void(const std::string& file)> OnRecordError;

    int Open();
    int Close();
    void Reset();
    // Queues a block to the device and appends it to a running recording; a block that is
    // not the recording's own (`record` false) is only played.
    void Write(const void* data, uint16_t size, bool record = true);
    bool CanWrite() const { return CanQueue(); }
    int GetNumDevs();
    int GetDevCaps(int deviceId, platform::audio::WaveOutCaps& caps);

protected:
    bool InUse() const override { return IsOpen() || recording_; }

private:
    static void WaveOutCallback(platform::audio::WaveDevice* device, unsigned message,
                                uintptr_t instance, uintptr_t param1, uintptr_t param2);
    void StartRecording(const std::string& name);
    bool FinishRecording();
    void AbortRecording();
    void FailRecording();

    std::string saveToFile_;
    int file_ = -1;
    uint32_t bytes_ = 0;
    bool recording_ = false;
};

}  // namespace telephony
