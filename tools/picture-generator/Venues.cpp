/*
 * Gives each venue function a single flat fill colour across the whole canvas, with no perspective
 * or texture.
 */
#include "Venues.h"

#include "Scene.h"

namespace Venues
{
    void drawConcertHall (juce::Graphics& g) { g.fillAll (juce::Colours::darkred); }
    void drawVestibule (juce::Graphics& g) { g.fillAll (juce::Colours::tan); }
    void drawOvalHall (juce::Graphics& g) { g.fillAll (juce::Colours::beige); }
    void drawAssemblyHall (juce::Graphics& g) { g.fillAll (juce::Colours::darkgoldenrod); }
    void drawPrison (juce::Graphics& g) { g.fillAll (juce::Colours::grey); }
    void drawShelter (juce::Graphics& g) { g.fillAll (juce::Colours::saddlebrown); }
}
