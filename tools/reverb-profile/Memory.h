#pragma once

// The memory part of ostrafen-reverb-profile: resident memory per plug-in instance of a session of
// 16 stereo processors at 48 and 96 kHz / 128 (as a host creates them, editor closed), with the
// reverb's and engine's own heap by holder, and the updater's CPU time to build a new venue
// and a reshaped IR (which an IR change waits for before its lead and crossfade).
void printInstanceMemory();
void printBuildTimes();
