// The way into the leave-the-cloud wizard from the Import step: a large button for
// Google Photos and a small one for Amazon Photos.
import type { CloudService } from '../../models/leaveCloudState';
import { CloudIcon } from '../Icons';
import './cloud.css';

export function LeaveCloudEntryCard(props: { onLeave: (service: CloudService) => void }) {
  return (
    <div class="leave-entry">
      <button type="button" class="leave-entry-main" onClick={() => props.onLeave('google_photos')}>
        <CloudIcon size={30} class="leave-entry-icon" />
        <span>
          <strong>Leaving Google Photos?</strong>
          <span class="small-text muted">
            Export with Takeout, bring it all home, see proof that every photo made it and what you can stop paying.
          </span>
        </span>
      </button>
      <button type="button" class="link-button" onClick={() => props.onLeave('amazon_photos')}>Leaving Amazon Photos?</button>
    </div>
  );
}
