// The first-run introduction: who Lumbra is and its promises, then where photos can
// come from, with the way straight into adding them.
import { useEffect, useState } from 'preact/hooks';
import { playSound } from '../lib/sound';
import { t } from '../lib/text';
import { Dialog } from './Dialog';
import { CheckIcon, CloudIcon, DiskIcon, FolderIcon, ZipIcon } from './Icons';
import { Mascot } from './Mascot';

const PROMISES = [
  ['Your originals are never touched.', 'I only read them. The new library is a checked copy.'],
  ['Everything stays on this computer.', 'No uploads and no account.'],
  ['Every photo is accounted for.', 'You get proof that nothing went missing.'],
];

const KINDS = [
  [FolderIcon, 'Folders and disks', 'Pictures, old laptops, external drives.'],
  [ZipIcon, 'Google Takeout zips', 'Add the zips just as they downloaded. No need to unzip.'],
  [CloudIcon, 'Amazon Photos or iCloud exports', 'The folder the download went into.'],
  [DiskIcon, 'Read in place', 'Nothing is moved or changed while I look.'],
] as const;

export function OnboardingDialog(props: { onClose: () => void; onAddFolder: () => void; onAddZips: () => void }) {
  const [screen, setScreen] = useState(1);
  const go = (n: number) => {
    if (n === screen) return;
    playSound('whoosh');
    setScreen(n);
  };
  const close = (then?: () => void) => {
    playSound('tick');
    props.onClose();
    then?.();
  };
  useEffect(() => {
    document.querySelector<HTMLElement>('.onboarding [data-primary]')?.focus();
  }, [screen]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowRight') go(2);
    if (e.key === 'ArrowLeft') go(1);
  };
  return (
    <Dialog label="Welcome to Lumbra" class="onboarding" onClose={() => close()} onKey={onKey}>
      {screen === 1 ? (
        <div class="onboarding-screen" key="one">
          <Mascot mood="wave" size={104} />
          <h2>Hi, I'm Lumbra</h2>
          <p class="lead">
            I gather your photos from folders, disks and exports, set the extra copies aside, and build one clean library
            sorted by date.
          </p>
          <ul class="promise-list">
            {PROMISES.map(([title, text]) => (
              <li>
                <CheckIcon size={18} class="ok-ink" />
                <span><strong>{title}</strong> {text}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : (
        <div class="onboarding-screen" key="two">
          <Mascot mood="happy" size={104} />
          <h2>Add your photos</h2>
          <p class="lead">Start with wherever your photos live. You can add more any time.</p>
          <ul class="kind-list">
            {KINDS.map(([KindIcon, title, text]) => (
              <li>
                <KindIcon size={20} />
                <span><strong>{title}</strong> {text}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <div class="dots" aria-label={t('Screen {a} of {b}', { a: screen, b: 2 })} role="img">
        <span class={screen === 1 ? 'on' : ''} />
        <span class={screen === 2 ? 'on' : ''} />
      </div>
      <div class="dialog-actions">
        {screen === 1 ? (
          <>
            <button type="button" class="button ghost" onClick={() => close()}>Skip</button>
            <button type="button" class="button primary" data-primary onClick={() => go(2)}>Next</button>
          </>
        ) : (
          <>
            <button type="button" class="button ghost" onClick={() => go(1)}>Back</button>
            <button type="button" class="button ghost" onClick={() => close()}>Later</button>
            <span class="spacer" />
            <button type="button" class="button" onClick={() => close(props.onAddZips)}>Add Takeout zips</button>
            <button type="button" class="button primary" data-primary onClick={() => close(props.onAddFolder)}>
              Add a folder
            </button>
          </>
        )}
      </div>
    </Dialog>
  );
}
