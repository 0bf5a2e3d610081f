// One review group as a card: its verdict, risk chips, the members as tiles with their
// facts, and the foot with what goes to Set Aside. Memoised: a card draws again only
// when its own group, decision, focus or animation changes.
import { memo } from 'preact/compat';
import { useRef } from 'preact/hooks';
import { CheckIcon } from '../Icons';
import { Thumb } from '../Thumb';
import { MemberChips } from './MemberChips';
import { useSwipe } from './swipe';
import { formatBytes, t } from '../../lib/text';
import { formatName, memberFileName, memberFolder, plainReason, riskChip } from '../../lib/reviewText';
import type { Decision, ReviewGroup, ReviewMember } from '../../types';

export interface CardActions {
  pick: (groupId: number, fileId: number) => void;
  toggle: (groupId: number, fileId: number) => void;
  keepAll: (groupId: number) => void;
  approve: (groupId: number) => void;
  compare: (groupId: number, fileId: number) => void;
  focus: (groupId: number, member: number) => void;
  pile: () => HTMLElement | null;
}

interface Props {
  group: ReviewGroup;
  index: number;
  decision: Decision | null;
  changed: boolean;
  focused: boolean;
  memberFocus: number;
  anim: string | null;
  actions: CardActions;
}

/** Who stays, who is saved and who goes, for a group and its current decision. */
export function cardView(group: ReviewGroup, decision: Decision | null) {
  const keeper = decision ? decision.keeper_file_id : (group.keeper_file_id ?? group.members.find((m) => m.is_keeper)?.file_id ?? null);
  const saved = new Set(decision?.saved_file_ids ?? []);
  const aside = group.members.filter((m) => m.file_id !== keeper && !saved.has(m.file_id));
  return { keeper, saved, aside };
}

function verdictLine(group: ReviewGroup, keeper: number | null, saved: Set<number>): string {
  const groupKeeper = group.keeper_file_id ?? group.members.find((m) => m.is_keeper)?.file_id ?? null;
  if (keeper == null) return saved.size > 0 ? 'Saved: stays in your library' : 'Screenshot: set aside unless you save it';
  if (keeper !== groupKeeper) return 'Your pick';
  return group.keeper_reason ? plainReason(group.keeper_reason) : 'Kept: the best copy';
}

/** Which file this is: its name and format, the folder it sits in on hover. */
export function FileLine({ path }: { path: string }) {
  const format = formatName(path);
  return (
    <div class="file-line" title={memberFolder(path)}>
      <span class="file-name">{`\u200e${memberFileName(path)}\u200e`}</span>
      {format && <span class="file-format">{format}</span>}
    </div>
  );
}

function Tile(props: { group: ReviewGroup; member: ReviewMember; index: number; keeper: number | null; saved: boolean;
  keeperMember: ReviewMember | null; focused: boolean; actions: CardActions }) {
  const { member, actions, group } = props;
  const isKeeper = member.file_id === props.keeper;
  const state = isKeeper ? 'keep' : props.saved ? 'saved' : 'aside';
  const label = isKeeper
    ? t('Kept: {name}', { name: member.path })
    : props.saved
      ? t('Saved too: {name}. Click to set it aside again', { name: member.path })
      : t('Set aside: {name}. Click to save it too', { name: member.path });
  return (
    <div class={`member ${props.focused ? 'focused' : ''}`}>
      <button type="button" class={`tile ${state}`} aria-label={label} data-aside={state === 'aside' ? '' : undefined}
        onClick={() => {
          actions.focus(group.id, props.index);
          if (!isKeeper) actions.toggle(group.id, member.file_id);
        }}
        onDblClick={() => actions.compare(group.id, member.file_id)}>
        <Thumb fileId={member.file_id} thumbKey={member.thumb_key} name={member.path} />
        <span class={`badge ${state}`}>{isKeeper ? 'Keep' : props.saved ? 'Saved' : 'Set aside'}</span>
        {props.index < 4 && <kbd class="key-hint">{props.index + 1}</kbd>}
      </button>
      <FileLine path={member.path} />
      <MemberChips member={member} keeper={props.keeperMember} />
      {!isKeeper && group.keeper_file_id != null && (
        <button type="button" class="link-button" onClick={() => actions.pick(group.id, member.file_id)}>Keep this one instead</button>
      )}
    </div>
  );
}

function GroupCardImpl({ group, index, decision, changed, focused, memberFocus, anim, actions }: Props) {
  const card = useRef<HTMLElement>(null);
  const { keeper, saved, aside } = cardView(group, decision);
  const keeperMember = group.members.find((m) => m.file_id === keeper) ?? null;
  const undecided = decision == null;
  useSwipe(card, {
    enabled: undecided,
    canKeep: aside.length > 0,
    pile: actions.pile,
    onApprove: () => actions.approve(group.id),
    onKeepAll: () => actions.keepAll(group.id),
  });
  const asideBytes = aside.reduce((sum, m) => sum + m.size, 0);
  const showCheck = !(keeper == null && saved.size === 0);
  const state = undecided ? 'undecided' : changed ? 'changed' : 'approved';
  return (
    <article ref={card} class={`group-card ${state} ${focused ? 'focused' : ''} ${anim ?? ''}`} data-group={group.id}
      data-class={group.class} aria-label={t('Group {n}', { n: index + 1 })}>
      <header class="group-head">
        <span class="group-no">{index + 1}</span>
        <span class="verdict">
          {showCheck && <CheckIcon size={16} />}
          {verdictLine(group, keeper, saved)}
        </span>
        {group.risk_reasons.map((r) => <span class="risk-chip">{riskChip(r)}</span>)}
        <span class="spacer" />
        <button type="button" class="icon-button compare-button" title="Compare (Space)" aria-label="Compare (Space)"
          onClick={() => actions.compare(group.id, group.members[Math.max(0, memberFocus)]?.file_id ?? group.members[0].file_id)}>
          <svg viewBox="0 0 24 24" width={18} height={18} fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">
            <rect x="3" y="5" width="8" height="14" rx="1.5" /><rect x="13" y="5" width="8" height="14" rx="1.5" />
          </svg>
        </button>
      </header>
      <div class="tiles">
        {group.members.map((m, i) => (
          <Tile group={group} member={m} index={i} keeper={keeper} saved={saved.has(m.file_id)} keeperMember={keeperMember}
            focused={focused && i === memberFocus} actions={actions} />
        ))}
      </div>
      <footer class="group-foot">
        <span class="aside-line">
          {aside.length > 0
            ? t('{n} to Set Aside · {size}', { n: aside.length, size: formatBytes(asideBytes) })
            : group.members.length === 1 ? 'Keeping it' : 'Keeping all of them'}
        </span>
        {!undecided && <span class={`status ${state}`}>{changed ? 'Your changes' : 'Looks right'}</span>}
        <span class="spacer" />
        {aside.length > 0 && <button type="button" class="button small" onClick={() => actions.keepAll(group.id)}>Keep all</button>}
        {undecided && (
          <button type="button" class="button primary small" onClick={() => actions.approve(group.id)}>
            Looks right <kbd class="key-hint inline">↵</kbd>
          </button>
        )}
      </footer>
    </article>
  );
}

export const GroupCard = memo(GroupCardImpl);
