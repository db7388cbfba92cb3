/* A stand-in for the ALSA library: one PCM that takes every frame at once,
 * appends it to the file named by JOVRA_FAKE_ALSA_CAPTURE and logs its
 * control calls to JOVRA_FAKE_ALSA_LOG ("unloaded" ends the log when the
 * library leaves the process). Set by the test:
 *   JOVRA_FAKE_ALSA_FAIL    the configuration call that fails ("open",
 *                           "set_format", "hw_params", "prepare");
 *   JOVRA_FAKE_ALSA_PERIOD  the period size granted whatever was asked;
 *   JOVRA_FAKE_ALSA_EVENT   "CALL:WHAT": the CALL-th write (from 1) meets
 *                           "epipe" (under-run), "estrpipe" (suspend, two
 *                           resumes answered -EAGAIN), "short" (half the
 *                           frames taken), "pollerr" (the next wait reports
 *                           an error in the under-run state) or "eio". */

#include <alsa/asoundlib.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Completes the opaque PCM handle type. State follows the stream through open, prepared, running,
   under-run and suspended. Written counts frames since the last prepare against StartThreshold.
   Pipe supplies a descriptor to poll, and Writes numbers the writes for scripted events. The two
   Pending fields hold a poll error and the resumes still to refuse. */
struct _snd_pcm {
  snd_pcm_state_t State;
  unsigned int Rate;
  unsigned int Channels;
  snd_pcm_uframes_t StartThreshold;
  snd_pcm_uframes_t Written;
  int Pipe[2];
  int Writes;
  int PendingPollError;
  int PendingEagain;
};

/* Holds only what configuration sets: the rate and channels, and the buffer and period sizes in
   frames. */
struct _snd_pcm_hw_params {
  unsigned int Rate;
  unsigned int Channels;
  snd_pcm_uframes_t BufferSize;
  snd_pcm_uframes_t PeriodSize;
};

struct _snd_pcm_sw_params {
  snd_pcm_uframes_t StartThreshold;
};

static void Log(const char* text)
{
  /* The file is opened and closed per line, so every line is on disk at once, including the one
     written at unload. */
  const char* path = getenv("JOVRA_FAKE_ALSA_LOG");
  if (path == NULL) return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  fprintf(file, "%s\n", text);
  fclose(file);
}

static int Fails(const char* step)
{
  const char* fail = getenv("JOVRA_FAKE_ALSA_FAIL");
  /* Returns -EINVAL when the named step is the one set to fail, else 0, so callers can return the
     result directly. */
  return fail != NULL && strcmp(fail, step) == 0 ? -EINVAL : 0;
}

/* The event scripted for this write, or "". */
static const char* EventAt(int write)
{
  const char* event = getenv("JOVRA_FAKE_ALSA_EVENT");
  if (event == NULL) return "";
  char* rest;
  /* "3:epipe" parses as 3 and leaves rest at ":epipe", so write 3 gets "epipe". Text with no
     number parses as 0 and never matches, since writes count from 1. */
  const long at = strtol(event, &rest, 10);
  return at == write && *rest == ':' ? rest + 1 : "";
}

/* Runs when the library is unloaded or the process exits. */
__attribute__((destructor)) static void Unloaded(void) { Log("unloaded"); }

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)
{
  (void)name;
  (void)stream;
  (void)mode;
  Log("snd_pcm_open");
  /* A failed open returns -ENOENT, not the -EINVAL of the other steps. On success calloc leaves
     Written, Writes and both pending fields at zero. */
  if (Fails("open")) return -ENOENT;
  *pcm = calloc(1, sizeof **pcm);
  if (pipe((*pcm)->Pipe) != 0) return -EIO;
  (*pcm)->State = SND_PCM_STATE_OPEN;
  return 0;
}

int snd_pcm_close(snd_pcm_t* pcm)
{
  Log("snd_pcm_close");
  close(pcm->Pipe[0]);
  close(pcm->Pipe[1]);
  free(pcm);
  return 0;
}

int snd_pcm_hw_params_malloc(snd_pcm_hw_params_t** ptr)
{
  *ptr = calloc(1, sizeof **ptr);
  return 0;
}

void snd_pcm_hw_params_free(snd_pcm_hw_params_t* obj)
{
  Log("snd_pcm_hw_params_free");
  free(obj);
}

int snd_pcm_sw_params_malloc(snd_pcm_sw_params_t** ptr)
{
  *ptr = calloc(1, sizeof **ptr);
  return 0;
}

void snd_pcm_sw_params_free(snd_pcm_sw_params_t* obj)
{
  Log("snd_pcm_sw_params_free");
  free(obj);
}

int snd_pcm_hw_params_any(snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
  (void)pcm;
  /* Clears any earlier rate, channels and sizes. */
  memset(params, 0, sizeof *params);
  return 0;
}

int snd_pcm_hw_params_set_rate_resample(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int val)
{
  (void)pcm;
  (void)params;
  (void)val;
  return 0;
}

int snd_pcm_hw_params_set_access(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access)
{
  (void)pcm;
  (void)params;
  /* Only interleaved read-write access is accepted. */
  return access == SND_PCM_ACCESS_RW_INTERLEAVED ? 0 : -EINVAL;
}

int snd_pcm_hw_params_set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t val)
{
  (void)pcm;
  (void)params;
  /* Only signed 16-bit little-endian is accepted, and even that can be scripted to fail as
     "set_format". */
  return val == SND_PCM_FORMAT_S16_LE ? Fails("set_format") : -EINVAL;
}

int snd_pcm_hw_params_set_channels(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int val)
{
  (void)pcm;
  params->Channels = val;
  return 0;
}

int snd_pcm_hw_params_set_rate_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir)
{
  (void)pcm;
  (void)dir;
  /* Any rate is granted exactly, leaving *val as asked. */
  params->Rate = *val;
  return 0;
}

int snd_pcm_hw_params_set_buffer_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir)
{
  (void)pcm;
  (void)dir;
  /* Uses the rate stored by set_rate_near, so that call must come first. The cast to
     snd_pcm_uframes_t comes before the multiply, so the product is formed in that type rather than
     in unsigned int. For example, 185759 µs × 44100 / 1,000,000 gives 8191 frames. */
  params->BufferSize = (snd_pcm_uframes_t)*val * params->Rate / 1000000;
  return 0;
}

int snd_pcm_hw_params_get_buffer_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* val)
{
  *val = params->BufferSize;
  return 0;
}

int snd_pcm_hw_params_set_period_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val, int* dir)
{
  (void)pcm;
  (void)dir;
  const char* forced = getenv("JOVRA_FAKE_ALSA_PERIOD");
  /* A forced period ignores the request and leaves *val alone. Otherwise the period time is
     converted like the buffer time. */
  params->PeriodSize = forced != NULL ? (snd_pcm_uframes_t)atol(forced)
                                      : (snd_pcm_uframes_t)*val * params->Rate / 1000000;
  return 0;
}

int snd_pcm_hw_params_get_period_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames, int* dir)
{
  (void)dir;
  *frames = params->PeriodSize;
  return 0;
}

int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
  /* Rate and channels are stored even when this step is scripted to fail. */
  pcm->Rate = params->Rate;
  pcm->Channels = params->Channels;
  return Fails("hw_params");
}

int snd_pcm_sw_params_current(snd_pcm_t* pcm, snd_pcm_sw_params_t* params)
{
  (void)pcm;
  /* The start threshold defaults to one frame, so unless the caller sets it, the first write
     starts the stream. */
  params->StartThreshold = 1;
  return 0;
}

int snd_pcm_sw_params_set_start_threshold(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val)
{
  (void)pcm;
  params->StartThreshold = val;
  return 0;
}

int snd_pcm_sw_params_set_avail_min(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val)
{
  (void)pcm;
  (void)params;
  (void)val;
  return 0;
}

int snd_pcm_sw_params(snd_pcm_t* pcm, snd_pcm_sw_params_t* params)
{
  pcm->StartThreshold = params->StartThreshold;
  return 0;
}

int snd_pcm_prepare(snd_pcm_t* pcm)
{
  Log("snd_pcm_prepare");
  pcm->State = SND_PCM_STATE_PREPARED;
  /* Written restarts from zero so the start threshold counts anew. The state changes even when
     "prepare" is scripted to fail. */
  pcm->Written = 0;
  return Fails("prepare");
}

int snd_pcm_resume(snd_pcm_t* pcm)
{
  Log("snd_pcm_resume");
  /* After a scripted suspend, the first two resumes answer -EAGAIN and the third restores the
     running state. */
  if (pcm->PendingEagain > 0) {
    --pcm->PendingEagain;
    return -EAGAIN;
  }
  pcm->State = SND_PCM_STATE_RUNNING;
  return 0;
}

snd_pcm_state_t snd_pcm_state(snd_pcm_t* pcm) { return pcm->State; }

int snd_pcm_poll_descriptors_count(snd_pcm_t* pcm)
{
  (void)pcm;
  return 1;
}

int snd_pcm_poll_descriptors(snd_pcm_t* pcm, struct pollfd* pfds, unsigned int space)
{
  if (space < 1) return 0;
  /* The write end of an empty pipe is always writable, so a poll for POLLOUT returns at once. */
  pfds[0].fd = pcm->Pipe[1];
  pfds[0].events = POLLOUT;
  pfds[0].revents = 0;
  return 1;
}

int snd_pcm_poll_descriptors_revents(snd_pcm_t* pcm, struct pollfd* pfds, unsigned int nfds, unsigned short* revents)
{
  (void)nfds;
  /* The scripted poll error fires once and moves the stream into under-run, so later writes get
     -EPIPE until a prepare. */
  if (pcm->PendingPollError) {
    pcm->PendingPollError = 0;
    pcm->State = SND_PCM_STATE_XRUN;
    *revents = POLLERR;
    return 0;
  }
  *revents = (unsigned short)pfds[0].revents;
  return 0;
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size)
{
  /* Writes in these states fail before the counter advances, so they never use up a scripted
     event. */
  if (pcm->State == SND_PCM_STATE_XRUN) return -EPIPE;
  if (pcm->State == SND_PCM_STATE_SUSPENDED) return -ESTRPIPE;
  const char* event = EventAt(++pcm->Writes);
  if (strcmp(event, "epipe") == 0) {
    pcm->State = SND_PCM_STATE_XRUN;
    return -EPIPE;
  }
  if (strcmp(event, "estrpipe") == 0) {
    pcm->State = SND_PCM_STATE_SUSPENDED;
    pcm->PendingEagain = 2;
    return -ESTRPIPE;
  }
  /* An I/O error leaves the state unchanged and takes no frames. */
  if (strcmp(event, "eio") == 0) return -EIO;
  /* The write itself succeeds; the error surfaces at the next revents call. */
  if (strcmp(event, "pollerr") == 0) pcm->PendingPollError = 1;
  /* A write of 1,024 frames takes 512, and the returned count tells the caller how much remains. */
  if (strcmp(event, "short") == 0) size /= 2;
  const char* path = getenv("JOVRA_FAKE_ALSA_CAPTURE");
  FILE* file = path != NULL ? fopen(path, "ab") : NULL;
  if (file != NULL) {
    /* Each frame is Channels × 2 bytes, since only 16-bit samples are accepted. */
    fwrite(buffer, pcm->Channels * 2, size, file);
    fclose(file);
  }
  pcm->Written += size;
  /* Reaching the threshold starts the stream; with the default of 1, the first write does. */
  if (pcm->State == SND_PCM_STATE_PREPARED && pcm->Written >= pcm->StartThreshold) pcm->State = SND_PCM_STATE_RUNNING;
  return (snd_pcm_sframes_t)size;
}
