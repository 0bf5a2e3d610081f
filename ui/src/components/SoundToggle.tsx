// The speaker button: mutes and unmutes every sound, and every toggle follows.
import { useEffect, useState } from 'preact/hooks';
import { setSoundsOn, soundsOn, watchSounds } from '../lib/sound';
import { SpeakerIcon } from './Icons';

export function SoundToggle() {
  const [on, setOn] = useState(soundsOn());
  useEffect(() => watchSounds(setOn), []);
  const label = on ? 'Mute sounds' : 'Turn sounds on';
  return (
    <button type="button" class="icon-button sound-toggle" title={label} aria-label={label} aria-pressed={!on}
      onClick={() => setSoundsOn(!on)}>
      <SpeakerIcon muted={!on} />
    </button>
  );
}
