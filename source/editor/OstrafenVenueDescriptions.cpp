/*
 * Keeps the venue texts as UTF-8 literals and serves them by IR index. get checks the range, then
 * decodes the chosen literal as UTF-8 into a juce::String so the accented letters come through
 * intact. An index outside the table gives an empty string and never reads the array.
 */
#include "editor/OstrafenVenueDescriptions.h"

#include <array>

namespace
{
    // UTF-8 text; the embedded font covers Latin-1, so the Catalan accents render.
    constexpr const char* palau = "A jewel of Catalan modernisme, the Palau de la Música Catalana was designed by Lluís "
                                  "Domènech i Montaner and built between 1905 and 1908 as the home of the Orfeó Català, "
                                  "the choral society that paid for it. It opened on 9 February 1908, and daylight still pours into "
                                  "the hall through its stained-glass skylight.";

    constexpr const char* university =
        "Known to everyone in Barcelona simply as the Edifici Històric, the university's main building was "
        "raised to designs by Elies Rogent between 1863 and 1893. Teaching began there in 1871, long before the "
        "work was done. Its two cloistered courtyards, one for letters and one for sciences, sit either side of the great hall.";

    constexpr const char* mnac =
        "The Palau Nacional was built on the hill of Montjuïc for the 1929 International Exposition and has "
        "since become the seat of the Museu Nacional d'Art de Catalunya, home to one of the finest collections of "
        "Romanesque art in the world. The Sala Oval, a vast elliptical hall used for concerts and gatherings, lies "
        "beneath the palace's great central dome.";

    constexpr const char* model = "La Model was Barcelona's men's penitentiary from 1904 until 2017. Its galleries radiate from a central "
                                  "watch hall so that a handful of guards could see every wing. Closed as a prison, it is now a memorial "
                                  "space that is open to visitors.";

    constexpr const char* refugi =
        "Refugi 307 is an air-raid shelter dug into the slope of Montjuïc during the Spanish Civil War. "
        "Its vaulted tunnels were excavated by the neighbours themselves, part of the network of over a thousand "
        "shelters that the city's people dug to survive the bombing.";

    // Entries follow IR index 0 ... 5. The university text appears at both 1 and 3, so those two
    // indexes show the same paragraph. The array's size is numVenues, so a change to that count
    // needs a matching change to this list.
    const std::array<const char*, OstrafenVenueDescriptions::numVenues> descriptions {
        palau, university, mnac, university, model, refugi,
    };
}

namespace OstrafenVenueDescriptions
{
    juce::String get (int irIndex)
    {
        // Negative and too-large indexes are treated alike: -1 or 6 both return an empty string.
        if (irIndex < 0 || irIndex >= numVenues)
            return {};

        // CharPointer_UTF8 makes juce::String decode the bytes as UTF-8. A bare const char* would
        // be read as ASCII, which the accented letters are not.
        return juce::String (juce::CharPointer_UTF8 (descriptions[static_cast<size_t> (irIndex)]));
    }
}
