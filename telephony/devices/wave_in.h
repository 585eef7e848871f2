#pragma once
// Records PCM audio from a wave-in device into buffers that the caller hands in and reports
// each filled buffer through OnData.  Instead of the device it can take its audio from a
// sound file (LoadFromFile): any WAVE file the converter reads, delivered in the
// component's format, each buffer filled at once on the caller's thread.
//
// OnData for device audio runs on the device's driver thread.

#include <atomic>
#include <memory>
#include <string>

#include "telephony/devices/wave_component.h"
#include "telephony/devices/wave_stream_factory.h"

namespace telephony {

class TWaveIn : public TWaveComponent {
public:
    using TWaveInDataEvent = std::function<void(void* Data, uint16_t Size)>;

    explicit TWaveIn(QObject* owner = nullptr);
    ~TWaveIn() override;

    const std::string& LoadFromFile() const { return loadFromFile_; }
    // Trailing blanks are cut.  A name opens that file as the source (closing a running
    // one); '' returns to the device.  The value reads '' again once the file has ended.
    void SetLoadFromFile(const std::string& name);

    TWaveInDataEvent OnData;

    int Open();
    int Close();
    void Stop();
    void Reset();
    bool CanAdd() const { return CanQueue(); }
    void AddBuffer(void* data, uint16_t size);
    int GetNumDevs();
    int GetDevCaps(int deviceId, platform::audio::WaveInCaps& caps);

    bool HasFileSource() const { return fileSource_; }

private:
    static void WaveInCallback(platform::audio::WaveDevice* device, unsigned message,
                               uintptr_t instance, uintptr_t param1, uintptr_t param2);
    void OpenFileSource(const std::string& name);
    void CloseFileSource();

    std::atomic<bool> stopping_{true};
    std::string loadFromFile_;
    bool fileSource_ = false;
    std::unique_ptr<TDSStream> source_;
    std::unique_ptr<TDSWaveStreamFactory> factory_;
};

}  // namespace telephony
