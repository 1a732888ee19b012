#pragma once

// Sound absorption by the air, by the formula of ISO 9613-1 (pure tones; oxygen and nitrogen
// relaxation plus classical absorption), for the one atmosphere every venue is generated in:
// 20 degrees C, 50 % relative humidity, 101.325 kPa. A continuous function of frequency, so the
// generator applies it at every frequency it works with rather than per band.
namespace AirAbsorption
{
    constexpr double temperatureCelsius = 20.0;
    constexpr double relativeHumidityPercent = 50.0;
    constexpr double speedOfSound = 343.2;  // m/s at that temperature

    // Attenuation in dB per metre at `frequency` Hz.
    double decibelsPerMetre (double frequency);

    // The same as the energy attenuation coefficient m of the room-acoustic formulas: intensity
    // falls as e^(-m x) over x metres (m = dB/m / (10 log10 e)).
    double intensityPerMetre (double frequency);
}
