// Below the receipt: what the finished library proves and ways to share it. The
// certificate (priced with the storage plans chosen for the savings), the share cards,
// the life map, the way into the safe-to-erase checklist and, when a cloud export was
// among the sources and its proof answers, the proof for that export.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { LeaveCloudApi } from '../../api';
import { chooseCloudSource, cloudHeading, cloudSourcesKey, stateService, type ExportService } from '../../lib/afterText';
import { freshCardState, type ShareCardState } from '../../lib/cardText';
import { reducedMotion } from '../../lib/motion';
import { playSound } from '../../lib/sound';
import { useAlive } from '../../models/alive';
import { chosenPlanIds, readLeaveCloud, storeChosenPlans, type ChosenPlans } from '../../models/leaveCloudState';
import type { Certificate, GateStatus, SourceEntry } from '../../types';
import { CloudIcon } from '../Icons';
import { CertificateCard } from './CertificateCard';
import { LifeMapCard } from './LifeMapCard';
import { SafeToEraseEntry } from './SafeToEraseEntry';
import { ShareCards } from './ShareCards';
import './after.css';

/** What the cloud proof of an export is given: the export's source and service, the
 * chosen storage plans and the way to change them, and the way into the checklist. */
export interface CloudProofProps {
  sourceId: number;
  service: ExportService;
  plans: ChosenPlans;
  onPlans: (plans: ChosenPlans) => void;
  onChecklist?: () => void;
}

export function AfterBuildSection(props: {
  sources: SourceEntry[];
  gate: GateStatus | null;
  onChecklist: () => void;
  /** Draws the proof of a cloud export with its savings. */
  cloudProof?: (p: CloudProofProps) => ComponentChildren;
}) {
  const alive = useAlive();
  const [plans, setPlans] = useState<ChosenPlans>(() => readLeaveCloud()?.plans ?? {});
  const planIds = chosenPlanIds(plans);
  const [certificate, setCertificate] = useState<Certificate | null>(null);
  const [cloud, setCloud] = useState<{ sourceId: number; service: ExportService } | null>(null);
  const [card, setCard] = useState<ShareCardState>(freshCardState);
  const [cardYear, setCardYear] = useState<number | null>(null);
  const shareRef = useRef<HTMLDivElement>(null);
  const certificateAsked = useRef(0);
  const cloudAsked = useRef(0);

  // The certificate prices the plans chosen; a failure leaves it out.
  useEffect(() => {
    const n = ++certificateAsked.current;
    LeaveCloudApi.certificate(planIds)
      .then((a) => alive.current && n === certificateAsked.current && setCertificate(a.certificate))
      .catch(() => {});
  }, [planIds.join('\n')]);

  // The cloud part shows only once the chosen export's proof has answered.
  const sourcesKey = cloudSourcesKey(props.sources);
  useEffect(() => {
    const n = ++cloudAsked.current;
    const choice = chooseCloudSource(props.sources, readLeaveCloud()?.service ?? null);
    if (!choice) {
      setCloud(null);
      return;
    }
    LeaveCloudApi.cloudProof(choice.sourceId)
      .then(() => alive.current && n === cloudAsked.current && setCloud(choice))
      .catch(() => alive.current && n === cloudAsked.current && setCloud(null));
  }, [sourcesKey]);

  const choosePlans = (next: ChosenPlans) => {
    setPlans(next);
    if (cloud) storeChosenPlans(next, stateService(cloud.service));
  };

  const makeCard = (year: number | null) => {
    playSound('tick');
    setCard((c) => ({ ...c, kind: 'life_map' }));
    setCardYear(year);
    shareRef.current?.scrollIntoView({ behavior: reducedMotion() ? 'auto' : 'smooth', block: 'nearest' });
  };

  return (
    <section class="after" aria-labelledby="after-title">
      <h2 id="after-title">Your cards</h2>
      <div class={`after-cards ${certificate ? '' : 'single'}`}>
        {certificate && <CertificateCard certificate={certificate} />}
        <div class="after-share" ref={shareRef}>
          <ShareCards state={card} onChange={setCard} planIds={planIds} year={cardYear} />
        </div>
      </div>
      <LifeMapCard onMakeCard={makeCard} />
      <SafeToEraseEntry gate={props.gate} onOpen={props.onChecklist} />
      {cloud && props.cloudProof && (
        <section class="after-cloud" aria-labelledby="after-cloud-title">
          <h2 id="after-cloud-title" class="after-cloud-head">
            <CloudIcon size={26} />
            <span>{cloudHeading(cloud.service)}</span>
          </h2>
          {props.cloudProof({ ...cloud, plans, onPlans: choosePlans, onChecklist: props.onChecklist })}
        </section>
      )}
    </section>
  );
}
