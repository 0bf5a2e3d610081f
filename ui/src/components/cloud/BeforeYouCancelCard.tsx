// What to keep in mind before cancelling a cloud plan: keep the service until the new
// library is verified and has a second copy; Lumbra never touches the account.
import { t } from '../../lib/text';

export function BeforeYouCancelCard(props: { name: string; onChecklist?: () => void }) {
  return (
    <section class="cloud-card cancel-card" aria-label="Before you cancel">
      <h3>Before you cancel</h3>
      <p class="small-text">
        {t("Keep {name} until your new library is verified and you've made a second copy on another disk.", { name: props.name })}
      </p>
      <p class="small-text">
        {t(
          "Lumbra never signs in to {name} and never changes anything in your account. Cancelling is up to you, when you're ready.",
          { name: props.name },
        )}
      </p>
      <p class="small-text muted">Prices are estimates. Check what you actually pay before you decide.</p>
      {props.onChecklist && (
        <button type="button" class="button small" onClick={props.onChecklist}>Open the safe-to-erase checklist</button>
      )}
    </section>
  );
}
