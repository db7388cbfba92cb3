/*
 * Lists the ALSA PCM functions once, as an X-macro, so that the pointer declarations and the
 * lookups by name stay in step. TALSAFunctions holds one pointer per function, all null until
 * LookUpAll fills them from an opened library.
 */
#pragma once

#include "audio/dynamic_library.h"

#include <alsa/asoundlib.h>

// Every PCM function the output uses, fetched by name.
#define JOVRA_ALSA_FUNCTIONS(X)                                                                  \
  X(snd_pcm_open) X(snd_pcm_hw_params_malloc) X(snd_pcm_sw_params_malloc)                        \
  X(snd_pcm_hw_params_any) X(snd_pcm_hw_params_set_rate_resample) X(snd_pcm_hw_params_set_access) \
  X(snd_pcm_hw_params_set_format) X(snd_pcm_hw_params_set_channels)                              \
  X(snd_pcm_hw_params_set_rate_near) X(snd_pcm_hw_params_set_buffer_time_near)                   \
  X(snd_pcm_hw_params_get_buffer_size) X(snd_pcm_hw_params_set_period_time_near)                 \
  X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params) X(snd_pcm_sw_params_current)         \
  X(snd_pcm_sw_params_set_start_threshold) X(snd_pcm_sw_params_set_avail_min) X(snd_pcm_sw_params) \
  X(snd_pcm_prepare) X(snd_pcm_sw_params_free) X(snd_pcm_hw_params_free) X(snd_pcm_close)        \
  X(snd_pcm_poll_descriptors_revents) X(snd_pcm_poll_descriptors_count)                          \
  X(snd_pcm_poll_descriptors) X(snd_pcm_resume) X(snd_pcm_state) X(snd_pcm_writei)

struct TALSAFunctions {
// decltype of the header's own declaration gives each pointer the exact signature, so calls
// through it are type-checked as direct calls would be.
#define JOVRA_DECLARE(name) decltype(&::name) name = nullptr;
  JOVRA_ALSA_FUNCTIONS(JOVRA_DECLARE)
#undef JOVRA_DECLARE

  // Fetches every function; false when one is missing.
  bool LookUpAll(const TDynamicLibrary& library);
};
