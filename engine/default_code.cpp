#include "engine/engine_lifecycle.h"

// The Ostir sources that a new song's global code, a new code instrument and
// a new synth sample start from. The code editors show them as they are, so
// they double as a short introduction to the entry points.

const char* const DefaultGlobalCode = R"(
// Please delete unused functions, procedures and variables for production code

// Host functions this code may call
external function HostGetValue(Slot as integer) as integer
external function HostGetSampleRate() as integer

// Interleaved stereo buffers: left, right, left, right, ...
type TBuffer as pointer to array[2048] of float
     TChannelBuffers as pointer to array[32] of TBuffer

// Called once after the code has been compiled or loaded
procedure Initialize
code
end

// Called once before the code is unloaded
procedure Deinitialize
code
end

// Called whenever the player is reset (play, stop, export)
procedure Reset
code
end

// Called on every tick for every enabled pattern channel with the cell that
// is being played; Tick counts the ticks since the row started
procedure ProcessPatternNote(Pattern as integer, Row as integer, Tick as integer, Channel as integer, Note as integer, Instrument as integer, Volume as integer, Effect as integer, EffectParameter as integer)
code
end

// Mixes the channels into the output. A channel buffer is null when its
// channel is disabled or muted. Without this procedure the engine simply adds
// all channel buffers itself.
procedure Process(OutputBuffer as TBuffer, ChannelBuffers as TChannelBuffers, ToDoCount as integer)
variable Channel as integer
         Index as integer
         ChannelBuffer as TBuffer
code
  for Channel = 0 to 31 do
    ChannelBuffer = ChannelBuffers^[Channel]
    if ChannelBuffer <> null then
      for Index = 0 to (ToDoCount * 2) - 1 do
        OutputBuffer^[Index] = OutputBuffer^[Index] + ChannelBuffer^[Index]
      end
    end
  end
end
)";

const char* const DefaultSynthCode = R"(
// Please delete unused functions, procedures and variables for production code

// Host functions this code may call
external function HostGetValue(Slot as integer) as integer
external function HostGetSampleRate() as integer

// Interleaved stereo buffer: left, right, left, right, ...
type TBuffer as pointer to array[2048] of float

// Shared by all voices
variable ReleaseCoef as float

// One set per channel (voice)
instance GlobalChannelIndex as integer
         Phase as float
         Amp as float
         NoteState as integer

// Called once after the code has been compiled or loaded
procedure Initialize
code
  ReleaseCoef = exp(-1.0 / (HostGetSampleRate() * 0.1))
end

// Called once before the code is unloaded
procedure Deinitialize
code
end

// Called whenever the player is reset
procedure Reset
code
end

// Called once per channel after loading, with the channel's index
procedure InstanceInitialize(ChannelIndex as integer)
code
  GlobalChannelIndex = ChannelIndex
end

// Called once per channel before the code is unloaded
procedure InstanceDeinitialize
code
end

// Called per channel whenever the player is reset
procedure InstanceReset
code
end

// A note starts on this channel: Note is octave * 12 + semitone
procedure InstanceNoteOn(Note as integer, Velocity as integer)
code
  Phase = 0.0
  Amp = 1.0
  NoteState = 2
end

// The note is released: the voice fades out over about 100 ms
procedure InstanceNoteOff
code
  if NoteState = 2 then
    NoteState = 1
  end
end

// Renders ToDoCount stereo frames of a sawtooth; PhaseStep is the note's
// frequency divided by the sample rate. Returning 0 ends the voice.
function InstanceProcess(OutputBuffer as TBuffer, ToDoCount as integer, PhaseStep as float) as integer
variable Index as integer
         Value as float
code
  for Index = 0 to ToDoCount - 1 do
    Value = (Phase - 0.5) * Amp
    OutputBuffer^[Index * 2] = Value
    OutputBuffer^[(Index * 2) + 1] = Value
    Phase = frac(Phase + PhaseStep)
    if NoteState = 1 then
      Amp = Amp * ReleaseCoef
      if Amp < 0.0001 then
        NoteState = 0
      end
    end
  end
  result = NoteState
end
)";

// SampleProcess writes 44100 stereo frames, exactly the 88200 floats TSampleData declares. It
// returns 44100 whether or not a buffer was passed, so a call with null reports only the length.
// The phase step is constant, giving one fixed-pitch sawtooth from -2 to 2. That wave is scaled by
// sqr of a factor falling from 1 at frame 0 to 1/44100 at frame 44099.
const char* const DefaultSynthSampleCode = R"(
// Please delete unused functions, procedures and variables for production code

// Interleaved stereo sample data: left, right, left, right, ...
type TSampleData as pointer to array[88200] of float

// Writes the sample (when OutputSampleData is not null) and returns its
// length in stereo frames
function SampleProcess(OutputSampleData as TSampleData) as integer
variable Index as integer
         Phase as float
         Value as float
code
  if OutputSampleData <> null then
    Phase = 0.0
    for Index = 0 to 44099 do
      Value = ((Phase * 2.0) - 1.0) * 2.0 * sqr((44100 - Index) / 44100.0)
      OutputSampleData^[Index * 2] = Value
      OutputSampleData^[(Index * 2) + 1] = Value
      Phase = frac(Phase + ((440.0 * 1.189207115) / 44100.0))
    end
  end
  result = 44100
end
)";
