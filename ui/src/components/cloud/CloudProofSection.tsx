// The proof that every item of a cloud export reached the library, with the savings of
// stopping a storage plan and what to know before cancelling. Shown after the build and
// as the wizard's last step. The proof and its cloud-only items come from the native side;
// the items are asked 24 at a time.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { LeaveCloudApi } from '../../api';
import { primaryProvider } from '../../lib/afterText';
import { ITEMS_PAGE, moreItems, serviceName } from '../../lib/cloudText';
import { reducedMotion } from '../../lib/motion';
import { playSound } from '../../lib/sound';
import { useAlive } from '../../models/alive';
import type { ChosenPlans, PlanProvider } from '../../models/leaveCloudState';
import type { CloudOnlyItem, CloudProof, CloudServiceName } from '../../types';
import { Mascot } from '../Mascot';
import { ErrorNote } from '../Widgets';
import { BeforeYouCancelCard } from './BeforeYouCancelCard';
import { CloudProofView } from './CloudProofView';
import { SavingsReceiptCard } from './SavingsReceiptCard';
import './cloud.css';

export function CloudProofSection(props: {
  sourceId: number;
  service: CloudServiceName;
  plans: ChosenPlans;
  onPlans: (plans: ChosenPlans) => void;
  onChecklist?: () => void;
}) {
  const alive = useAlive();
  const [proof, setProof] = useState<CloudProof | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [items, setItems] = useState<CloudOnlyItem[]>([]);
  const [more, setMore] = useState(false);
  const [paging, setPaging] = useState(false);

  useEffect(() => {
    setProof(null);
    setError(null);
    setItems([]);
    setMore(false);
    // An answer for a source no longer shown is dropped.
    let current = true;
    const live = () => current && alive.current;
    LeaveCloudApi.cloudProof(props.sourceId)
      .then((p) => {
        if (!live()) return;
        setProof(p);
        playSound(p.complete ? 'levelup' : 'found');
        if (p.cloud_only > 0) {
          LeaveCloudApi.cloudOnlyItems(props.sourceId, 0, ITEMS_PAGE)
            .then((page) => {
              if (!live()) return;
              setItems(page);
              setMore(moreItems(page.length, page.length, p.cloud_only));
            })
            .catch(() => {});
        }
      })
      .catch((e) => live() && setError(e));
    return () => {
      current = false;
    };
  }, [props.sourceId]);

  const showMore = async () => {
    if (!proof || paging) return;
    playSound('tick');
    setPaging(true);
    try {
      const page = await LeaveCloudApi.cloudOnlyItems(props.sourceId, items.length, ITEMS_PAGE);
      if (!alive.current) return;
      const all = [...items, ...page];
      setItems(all);
      setMore(moreItems(page.length, all.length, proof.cloud_only));
    } catch {
      // A page that fails leaves the list as it was; "Show more" stays to try again.
    } finally {
      if (alive.current) setPaging(false);
    }
  };

  const sparks = useMemo(() => (proof?.complete && !reducedMotion() ? 26 : 0), [proof]);

  if (error != null) return <ErrorNote error={error} />;
  if (!proof) {
    return (
      <div class="cloud-wait" role="status">
        <Mascot mood="busy" size={72} />
        <p class="muted">Counting every photo from the export…</p>
      </div>
    );
  }
  const name = serviceName(proof.service, proof.service_label);
  const primary: PlanProvider = primaryProvider(props.service);
  return (
    <div class="cloud-section">
      <CloudProofView proof={proof} items={items} more={more} paging={paging} onMore={() => void showMore()} sparks={sparks} />
      <div class="cloud-side">
        <SavingsReceiptCard primary={primary} plans={props.plans} onPlans={props.onPlans} />
        <BeforeYouCancelCard name={name} onChecklist={props.onChecklist} />
      </div>
    </div>
  );
}
