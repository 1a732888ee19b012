#pragma once

#include <juce_graphics/juce_graphics.h>

// One function per venue; each paints the scene into rows 0 ... 298 of the canvas.
namespace Venues
{
    void drawConcertHall (juce::Graphics& g);   // IR 0: stage, organ, tiers
    void drawVestibule (juce::Graphics& g);     // IR 1: arcaded stone vestibule
    void drawOvalHall (juce::Graphics& g);      // IR 2: oval hall under a dome
    void drawAssemblyHall (juce::Graphics& g);  // IR 3: coffered ceremonial hall
    void drawPrison (juce::Graphics& g);        // IR 4: galleries off a central hall
    void drawShelter (juce::Graphics& g);       // IR 5: vaulted brick tunnel
}
