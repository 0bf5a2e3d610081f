// The leave-the-cloud wizard, over the step's screen: get the export out of Google Photos
// or Amazon Photos, add it as a source, scan and build as usual, then see the proof and
// the savings. Its state (service, step, chosen plans) lives in local storage, so it
// survives a restart, and its step is corrected each time it opens.
import { useEffect, useState } from 'preact/hooks';
import { EXPORT_URLS, LeaveCloudApi } from '../../api';
import { playSound } from '../../lib/sound';
import { baseName, plural, t } from '../../lib/text';
import type { ApplyModel } from '../../models/applyModel';
import {
  correctedStep,
  exportSourcesOf,
  mayLeave,
  nextStep,
  openingState,
  readLeaveCloud,
  stepEnabled,
  writeLeaveCloud,
  type ChosenPlans,
  type CloudService,
  type LeaveCloudState,
  type WizardContext,
  type WizardStep,
} from '../../models/leaveCloudState';
import type { ScanModel } from '../../models/scanModel';
import type { SourceEntry } from '../../types';
import { CheckIcon, CloudIcon, FolderIcon, PlusIcon, ZipIcon } from '../Icons';
import { Mascot } from '../Mascot';
import { ErrorNote } from '../Widgets';
import { CloudProofSection } from './CloudProofSection';
import './cloud.css';

const NAMES: Record<CloudService, string> = { google_photos: 'Google Photos', amazon_photos: 'Amazon Photos' };
const STEP_LABELS = ['Export', 'Add it', 'Sort', 'Proof'] as const;

function contextOf(sources: readonly SourceEntry[], service: CloudService, apply: ApplyModel): WizardContext {
  return { exportSources: exportSourcesOf(sources, service).length, buildDone: apply.status?.state === 'done' };
}

function Howto(props: { items: string[] }) {
  return (
    <ol class="leave-howto">
      {props.items.map((text) => <li key={text}>{text}</li>)}
    </ol>
  );
}

const HOWTO: Record<CloudService, { title: string; items: string[]; open: string }> = {
  google_photos: {
    title: 'Get your photos out with Google Takeout',
    items: [
      'Open Google Takeout and click "Deselect all", then tick Google Photos only.',
      'Delivery: "Send download link via email" or "Add to Drive". Export once, file type .zip.',
      'File size: 50 GB, so there are fewer zips to download.',
      "Google needs hours to days to prepare a big export. You'll get an email when it's ready.",
      'Download every zip into one folder. No need to unzip: Lumbra reads them in place.',
    ],
    open: 'Open Google Takeout',
  },
  amazon_photos: {
    title: 'Download your photos from Amazon Photos',
    items: [
      'Install the Amazon Photos desktop app, or open Amazon Photos on the web.',
      'Download your photos and videos into one folder on a disk with room for them.',
      'A big library can take hours. Let it finish before you add the folder.',
      'If the web download gives you zips, keep them together in one folder.',
    ],
    open: 'Open Amazon Photos',
  },
};

function SourceLine({ source }: { source: SourceEntry }) {
  const Icon = source.kind === 'takeout_zip' ? ZipIcon : source.kind === 'amazon' || source.kind === 'icloud' ? CloudIcon : FolderIcon;
  return (
    <li class="leave-source">
      <Icon size={20} class="source-icon" />
      <div class="leave-source-main">
        <strong>{baseName(source.path)}</strong>
        <span class="mono muted" title={source.path}>{source.path}</span>
      </div>
      <span class="small-text muted">{plural(source.files, '{n} file', '{n} files')}</span>
    </li>
  );
}

export function LeaveCloudScreen(props: {
  service: CloudService;
  scan: ScanModel;
  apply: ApplyModel;
  onClose: () => void;
  onChecklist: () => void;
  onStartScan: () => void;
}) {
  const { scan, apply } = props;
  const [state, setState] = useState<LeaveCloudState>(() =>
    openingState(readLeaveCloud(), props.service, contextOf(scan.sources, props.service, apply)),
  );
  const [linkError, setLinkError] = useState<unknown>(null);
  useEffect(() => writeLeaveCloud(state), [state]);

  const service = state.service;
  const name = NAMES[service];
  const ctx = contextOf(scan.sources, service, apply);
  const exports = exportSourcesOf(scan.sources, service);
  const step = state.step;

  const goStep = (next: WizardStep) => {
    if (next === step) return;
    playSound('whoosh');
    setState((s) => ({ ...s, step: next }));
  };
  const switchService = (next: CloudService) => {
    if (next === service) return;
    playSound('tick');
    setLinkError(null);
    setState((s) => ({ ...s, service: next, step: correctedStep(1, contextOf(scan.sources, next, apply)) }));
  };
  const openExportPage = async () => {
    playSound('tick');
    setLinkError(null);
    try {
      await LeaveCloudApi.openUrl(EXPORT_URLS[service]);
    } catch (e) {
      setLinkError(e);
    }
  };
  const setPlans = (plans: ChosenPlans) => setState((s) => ({ ...s, plans }));

  return (
    <div class="screen leave-screen">
      <header class="leave-head">
        <div class="leave-mascot">
          <Mascot mood={step === 4 ? 'cheer' : 'wave'} size={72} />
          <span class="leave-badge" aria-hidden="true"><CloudIcon size={18} /></span>
        </div>
        <div class="leave-title">
          <h1>{t('Leave {name}', { name })}</h1>
          <p class="muted">Bring everything home, prove every photo made it, then see what you can stop paying.</p>
        </div>
        <div class="leave-switch" role="radiogroup" aria-label="Service">
          {(Object.keys(NAMES) as CloudService[]).map((s) => (
            <button key={s} type="button" role="radio" aria-checked={s === service} class={`leave-switch-option ${s === service ? 'on' : ''}`}
              onClick={() => switchService(s)}>
              {NAMES[s]}
            </button>
          ))}
        </div>
      </header>

      <nav class="leave-steps" aria-label="Steps">
        {STEP_LABELS.map((label, i) => {
          const n = (i + 1) as WizardStep;
          const passed = n < step;
          return (
            <button key={label} type="button" class={`leave-step ${n === step ? 'current' : ''} ${passed ? 'past' : ''}`}
              aria-current={n === step ? 'step' : undefined} disabled={!stepEnabled(n, step, ctx)} onClick={() => goStep(n)}>
              <span class="leave-step-dot" aria-hidden="true">{passed ? <CheckIcon size={13} /> : n}</span>
              <span>{label}</span>
              {passed && <span class="sr-only"> (done)</span>}
            </button>
          );
        })}
      </nav>

      <section class="leave-card" aria-label={STEP_LABELS[step - 1]}>
        {step === 1 && (
          <>
            <h2>{HOWTO[service].title}</h2>
            <Howto items={HOWTO[service].items} />
            <div class="actions">
              <button type="button" class="button" onClick={() => void openExportPage()}>{HOWTO[service].open}</button>
              <button type="button" class="button primary" onClick={() => goStep(nextStep(1, ctx))}>I have my export</button>
            </div>
          </>
        )}
        {step === 2 && (
          <>
            <h2>{service === 'google_photos' ? 'Add your Takeout zips' : 'Add your Amazon Photos folder'}</h2>
            <p class="muted">
              {service === 'google_photos'
                ? "Add every zip of the export together (or the folder they unpacked into). They're read in place; nothing is changed."
                : "Add the folder you downloaded into. It's read in place; nothing is changed."}
            </p>
            {exports.length > 0 ? (
              <ul class="leave-sources">
                {exports.map((s) => <SourceLine key={s.id} source={s} />)}
              </ul>
            ) : (
              <p class="leave-empty">{t('No {name} export added yet.', { name })}</p>
            )}
            {exports.length === 0 && scan.sources.length > 0 && (
              <p class="small-text warn-ink">
                {t("The sources you added don't look like a {name} export. Add the zips or the folder the export came in.", { name })}
              </p>
            )}
            <div class="actions">
              {service === 'google_photos' && (
                <button type="button" class="button" disabled={scan.running} onClick={scan.addZips}>
                  <PlusIcon size={16} /> Add Takeout zips
                </button>
              )}
              <button type="button" class="button" disabled={scan.running} onClick={scan.addFolders}>
                <PlusIcon size={16} /> Add a folder
              </button>
              <span class="spacer" />
              <button type="button" class="button primary" disabled={!mayLeave(2, ctx)} onClick={() => goStep(nextStep(2, ctx))}>
                Next
              </button>
            </div>
            <ErrorNote error={scan.error} small />
          </>
        )}
        {step === 3 && (
          <>
            <h2>Now the usual: scan, plan, review, build</h2>
            <p class="muted">
              Add your other folders and disks too, so copies you already have are found. Then scan and build the library as
              usual. Come back here when it's built for the proof.
            </p>
            <ol class="leave-howto">
              <li>Scan</li>
              <li>Plan</li>
              <li>Review</li>
              <li>Build</li>
              <li>Add another folder or disk</li>
            </ol>
            <div class="actions">
              {ctx.buildDone ? (
                <button type="button" class="button primary" onClick={() => goStep(4)}>See the proof</button>
              ) : (
                <button type="button" class="button primary large" disabled={scan.running} onClick={props.onStartScan}>
                  Start the scan
                </button>
              )}
            </div>
          </>
        )}
        {step === 4 &&
          (exports.length > 0 ? (
            <CloudProofSection key={exports[0].id} sourceId={exports[0].id} service={service} plans={state.plans}
              onPlans={setPlans} onChecklist={props.onChecklist} />
          ) : (
            <p class="leave-empty">Add the export and build the library first.</p>
          ))}
      </section>

      <ErrorNote error={linkError} small />
      <div class="sticky-actions">
        <button type="button" class="button" onClick={props.onClose}>Back</button>
      </div>
    </div>
  );
}
