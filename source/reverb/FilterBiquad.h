#pragma once

// One second-order IIR section with Butterworth low-pass or high-pass coefficients, used to
// colour the IR (not the audio). It has no processing loop of its own: its owner sets `cutoff`,
// computes the coefficients, clears the states and runs processInPlace over the IR.
//
// Threads: the owner (IrShaper) initialises it on the prepare thread and otherwise touches it
// only from the reverb's IR updater thread; nothing here is shared between threads.
class FilterBiquad
{
public:
    // Transposed direct form II states.
    double state1 = 0.0;
    double state2 = 0.0;
    // Feed-forward coefficients.
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    // Feedback coefficients; a0 is 1 and not stored.
    double a1 = 0.0;
    double a2 = 0.0;
    float cutoff = 20000.0f;  // Hz
    bool isLowpass = true;

    // Sets the type, clears the states and makes the section pass everything through; the cutoff
    // is kept.
    void init (bool lowpass);
    void exit() {}

    // Bilinear-transform Butterworth section (Q = 1/sqrt 2) with the cutoff pre-warped, so it is
    // exactly 3 dB down at `cutoff`. Leaves the states and `cutoff` alone.
    void computeCoefficientsButterworth2ndOrder (double sampleRate);

    // Runs the recurrence over `numSamples` samples in place, in double precision, carrying the
    // states over from the previous call.
    void processInPlace (float* samples, unsigned numSamples)
    {
        double s1 = state1;
        double s2 = state2;
        for (unsigned i = 0; i < numSamples; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            samples[i] = static_cast<float> (y);
        }
        state1 = s1;
        state2 = s2;
    }
};
