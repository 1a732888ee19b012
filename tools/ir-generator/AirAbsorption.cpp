#include "AirAbsorption.h"

#include <cmath>

namespace
{
    constexpr double referencePressure = 101.325;         // kPa
    constexpr double referenceTemperature = 293.15;       // K
    constexpr double triplePointTemperature = 273.16;     // K
    constexpr double decibelsPerNeper = 8.686;            // 20 log10 e, the formula's leading factor
    constexpr double decibelsPerIntensityNeper = 4.3429;  // 10 log10 e
}

double AirAbsorption::decibelsPerMetre (double frequency)
{
    const double temperature = temperatureCelsius + 273.15;
    const double pressureRatio = 1.0;  // ambient over reference pressure
    // Molar concentration of water vapour, h (%), from the saturation vapour pressure.
    const double saturationExponent = -6.8346 * std::pow (triplePointTemperature / temperature, 1.261) + 4.6151;
    const double h = relativeHumidityPercent * std::pow (10.0, saturationExponent) / pressureRatio;
    const double relative = temperature / referenceTemperature;
    // Relaxation frequencies of oxygen and nitrogen.
    const double oxygen = pressureRatio * (24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h));
    const double nitrogen =
        pressureRatio * std::pow (relative, -0.5) * (9.0 + 280.0 * h * std::exp (-4.170 * (std::pow (relative, -1.0 / 3.0) - 1.0)));
    const double f2 = frequency * frequency;
    return decibelsPerNeper * f2
           * (1.84e-11 / pressureRatio * std::sqrt (relative)
              + std::pow (relative, -2.5)
                    * (0.01275 * std::exp (-2239.1 / temperature) / (oxygen + f2 / oxygen)
                       + 0.1068 * std::exp (-3352.0 / temperature) / (nitrogen + f2 / nitrogen)));
}

double AirAbsorption::intensityPerMetre (double frequency)
{
    return decibelsPerMetre (frequency) / decibelsPerIntensityNeper;
}
