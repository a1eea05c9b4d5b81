#pragma once

// The instrument's value mappings: stored parameter value -> the number a person reads, and back.
// Plain stateless functions, so a ParamSpec can hold them as a display pair.

namespace gorwick {

// (81^x - 1) / 80 with x limited to 0..1: 0 at 0, 0.1 at 0.5, 1 at 1.
float audio_taper(float x) noexcept;

float percent(float x) noexcept;
float from_percent(float p) noexcept;

float coarse_semitones(float x) noexcept;
float coarse_position(float semitones) noexcept;

float fine_cents(float x) noexcept;
float fine_position(float cents) noexcept;

float cutoff_hz(float marks) noexcept;
float cutoff_marks(float hz) noexcept;

float attack_seconds(float x) noexcept;
float attack_position(float seconds) noexcept;

// Position 1 holds the note forever (+infinity seconds).
float decay_seconds(float x) noexcept;
float decay_position(float seconds) noexcept;

float vibrato_hz(float x) noexcept;
float vibrato_position(float hz) noexcept;

float vibrato_depth_hz(float x) noexcept;
float vibrato_depth_position(float hz) noexcept;

float repeat_hz(float x) noexcept;
float repeat_position(float hz) noexcept;

float glide_seconds(float x) noexcept;
float glide_position(float seconds) noexcept;

float gain_db(float linear) noexcept;
float gain_linear(float db) noexcept;

// Shared with the effects chain, which turns the stored positions into the reverb's own quantities.
float reverb_decay_seconds(float position) noexcept;
float reverb_decay_position(float seconds) noexcept;
float reverb_low_cut_hz(float position) noexcept;
float reverb_low_cut_position(float hz) noexcept;

} // namespace gorwick
