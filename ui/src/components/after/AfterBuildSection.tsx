// Below the receipt: what the finished library proves and ways to share it. The
// certificate (priced with the storage plans chosen for the savings), the share cards,
// the life map, the way into the safe-to-erase checklist and, when a cloud export was
// among the sources and its proof answers, the proof for that export.
import { useEffect, useRef, useState } from 'preact/hooks';
import { LeaveCloudApi } from '../../api';
import { chooseCloudSource, cloudHeading, cloudSourcesKey, stateService, type ExportService } from '../../lib/afterText';
import { freshCardState, type ShareCardState } from '../../lib/cardText';
import { reducedMotion } from '../../lib/motion';
import { playSound } from '../../lib/sound';
import { useAlive } from '../../models/alive';
import { chosenPlanIds, readLeaveCloud, storeChosenPlans, type ChosenPlans } from '../../models/leaveCloudState';
import type { Certificate, GateStatus, SourceEntry } from '../../types';
import { CloudProofSection } from '../cloud/CloudProofSection';
import { CloudIcon } from '../Icons';
import { CertificateCard } from './CertificateCard';
import { LifeMapCard } from './LifeMapCard';
import { SafeToEraseEntry } from './SafeToEraseEntry';
import { ShareCards } from './ShareCards';
import './after.css';

export function AfterBuildSection(props: {
  sources: SourceEntry[];
  gate: GateStatus | null;
  onChecklist: () => void;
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
      {cloud && (
        <section class="after-cloud" aria-labelledby="after-cloud-title">
          <h2 id="after-cloud-title" class="after-cloud-head">
            <CloudIcon size={26} />
            <span>{cloudHeading(cloud.service)}</span>
          </h2>
          <CloudProofSection sourceId={cloud.sourceId} service={cloud.service} plans={plans} onPlans={choosePlans}
            onChecklist={props.onChecklist} />
        </section>
      )}
    </section>
  );
}
