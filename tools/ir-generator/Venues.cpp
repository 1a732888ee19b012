#include "Venues.h"

// Positions: x runs away from the stage or source end, y across, z up; receivers at ear height.
const std::array<Venue, numVenues> venues { {
    // A modernist concert hall: shoebox stalls under tiers of balconies, rich decoration and a
    // full audience floor keep it warm and moderately live.
    { "PALAU DE LA MUSICA", 95536,
      { 34.0, 21.0, 18.0 }, { 4.0, 10.5, 1.6 }, { 19.0, 9.8, 1.7 }, 1.6, 50.0,
      { 1.65, 1.55, 1.45, 1.40, 1.30, 1.10, 0.75 },
      1.0, 1.0, 0.0, 0.0, {}, 0x5a1a0001 },
    // A stone university vestibule: bare masonry, vaulted bays, very live and long.
    { "UB - VESTIBULO", 263169,
      { 30.0, 13.0, 14.0 }, { 6.0, 5.0, 1.7 }, { 18.0, 7.0, 1.6 }, 2.0, 45.0,
      { 4.50, 4.40, 4.10, 3.70, 3.00, 2.10, 1.15 },
      1.2, 1.0, 0.0, 0.0, {}, 0x5a1a0002 },
    // A huge oval hall under a dome: the box has the floor area of the oval; the dome focuses its
    // first reflection and the curved walls their side reflections.
    { "MNAC - SALA OVAL", 175534,
      { 44.0, 30.0, 24.0 }, { 8.0, 13.0, 1.8 }, { 24.0, 21.0, 1.7 }, 2.5, 45.0,
      { 3.10, 3.00, 2.85, 2.65, 2.25, 1.70, 1.00 },
      1.8, 1.3, 0.0, 0.0, {}, 0x5a1a0003 },
    // A university assembly hall: long room, coffered wooden ceiling, panelled walls and seating.
    { "UB - PARANINF", 165849,
      { 36.0, 17.0, 15.0 }, { 3.0, 8.5, 1.7 }, { 17.0, 8.0, 1.7 }, 1.8, 50.0,
      { 2.70, 2.60, 2.45, 2.30, 2.00, 1.60, 1.00 },
      1.0, 1.0, 0.0, 0.0, {}, 0x5a1a0004 },
    // A prison: a tall central hall from which long galleries of cells radiate; the far ends of
    // the galleries send smeared returns back into the hall.
    { "LA MODEL", 188951,
      { 22.0, 22.0, 20.0 }, { 9.0, 11.0, 1.7 }, { 15.0, 9.0, 1.7 }, 1.8, 55.0,
      { 3.30, 3.20, 3.00, 2.75, 2.35, 1.80, 1.10 },
      1.0, 1.0, 0.0, 0.0,
      { { { 0.292, 0.45, 0.008 }, { 0.361, 0.40, 0.010 }, { 0.388, 0.35, 0.012 },
          { 0.452, 0.30, 0.014 }, { 0.517, 0.25, 0.016 } } },
      0x5a1a0005 },
    // A narrow vaulted air-raid tunnel dug into rock: a long section of 2 m by 2.2 m; the vault
    // focuses the ceiling reflection and sound flutters between the close walls.
    { "REFUGI 307", 90654,
      { 120.0, 2.0, 2.2 }, { 52.0, 1.0, 1.5 }, { 60.0, 1.0, 1.5 }, 0.9, 60.0,
      { 1.60, 1.50, 1.35, 1.20, 1.00, 0.80, 0.55 },
      1.4, 1.0, 0.0117, 0.3, {}, 0x5a1a0006 },
} };
