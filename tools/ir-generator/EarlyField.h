#pragma once

#include "MicrophonePair.h"
#include "Random.h"
#include "RoomDecay.h"

#include <functional>
#include <vector>

// The direct sound and the early reflections: image sources of the venue's rectangular room
// (Allen and Berkley's indexing). Each image reaches each microphone through its own filter: the
// surfaces' reflection factor to the power of its reflection count and the air over its path, both
// smooth in frequency (RoomDecay), with 1/r spreading and the microphone's sensitivity towards
// it. The filter is a short linear-phase FIR (FIR length below) at the image's fractional delay,
// so an image's spectrum has no band edges. Reflections of second and higher order scatter a
// little in time and level, which keeps the box from ringing metallically; the venue's focusing
// features scale the first-order ceiling and wall reflections.
namespace EarlyField
{
    using Vec3 = MicrophonePair::Vec3;

    struct ImageSource
    {
        Vec3 position;
        int reflections;
        double gain;         // focusing and scattering
        double delayJitter;  // s
    };

    // Every image within maxDistance of the listening position.
    std::vector<ImageSource> imageSourcesFor (const Venue& venue, double maxDistance, Random& random);

    // Arrival time (s after emission) and amplitude at `frequency` of one image at one microphone.
    double arrivalTime (const ImageSource& image, const MicrophonePair::Microphone& microphone);
    double amplitude (const ImageSource& image, const MicrophonePair::Microphone& microphone, const RoomDecay& decay, double frequency);

    // Adds every image to both channels: sample = onsetSample + (arrival - firstArrival) * fs,
    // amplitude scaled by sqrt(weight(arrival)); images whose weight is 0 are left out.
    void render (const std::vector<ImageSource>& images, const std::array<MicrophonePair::Microphone, 2>& pair, const RoomDecay& decay,
                 double firstArrival, double onsetSample, double sampleRate, const std::function<double (double)>& weight,
                 std::vector<double> (&channels)[2]);
}
